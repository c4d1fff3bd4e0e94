// accwatch: an accessibility client, as a screen reader is one. It follows
// the updater's runs from outside the process, reading its windows only
// through what they give accessibility clients (AccessibleObjectFromWindow,
// and an out-of-context WinEvent hook for their change events), and prints
// what it read as JSON lines in UTF-8. Used by the driver scripts.
#include <windows.h>
#include <oleacc.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

const char kUsage[] =
    "usage: accwatch [--runs N] [--timeout S] [--poll MS]\n"
    "Follows N runs (default 1) of the updater. Each run: the splash window (class\n"
    "ShowStartWnd), then the progress window (class DownLoadWnd) if one comes, then\n"
    "the end of the run (the splash gone). Lines, each with the run's number and t,\n"
    "the tick count (ms) of the reading or of the event:\n"
    "  {\"ready\":true}  the hook is set; start the run\n"
    "  {\"window\":\"splash\",\"title\":..,\"name\":..,\"role\":10,\"visible\":true,\"children\":[]}\n"
    "  {\"window\":\"progress\",...,\"children\":[{\"id\":1,\"role\":41,\"name\":..,\"value\":null},..],\n"
    "   \"bad_children\":[{\"id\":3,\"hr\":..,\"text\":false},..]}  (ids past and below the children)\n"
    "  {\"poll\":true,\"text\":..,\"value\":\"37%\"}  the progress window's child 1 name and\n"
    "                   child 2 value, whenever either differs from the last poll\n"
    "  {\"event\":\"name\"|\"value\",\"child\":1,\"name\":..,\"value\":..,\"hr\":0}  an\n"
    "                   EVENT_OBJECT_NAMECHANGE or VALUECHANGE of either window, read\n"
    "                   through AccessibleObjectFromEvent when it arrives\n"
    "  {\"gone\":\"progress\"}, {\"end\":true}\n"
    "  {\"timeout\":true}  a run did not end within S seconds (default 120); exit 1\n";

// The interface's id: oleacc's import library names IID_IAccessible as a
// function, so the GUID comes from the declaration instead.
const IID kIidAccessible = __uuidof(IAccessible);

int g_nRun = 1;

void AppendJsonString(std::string& out, const std::wstring& text) {
    out += '"';
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            unsigned low = text[++i];
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out += '"';
}

// A text read from an object: null when the call gave none.
struct Text {
    bool present = false;
    std::wstring value;
};

void AppendText(std::string& out, const char* key, const Text& text) {
    out += ",\"";
    out += key;
    out += "\":";
    if (text.present) {
        AppendJsonString(out, text.value);
    } else {
        out += "null";
    }
}

Text FromBstr(HRESULT hr, BSTR bstr) {
    Text text;
    if (hr == S_OK && bstr) {
        text.present = true;
        text.value.assign(bstr, ::SysStringLen(bstr));
    }
    if (bstr) ::SysFreeString(bstr);
    return text;
}

VARIANT ChildId(long id) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

Text NameOf(IAccessible* pAcc, const VARIANT& child) {
    BSTR bstr = nullptr;
    HRESULT hr = pAcc->get_accName(child, &bstr);
    return FromBstr(hr, bstr);
}

Text ValueOf(IAccessible* pAcc, const VARIANT& child) {
    BSTR bstr = nullptr;
    HRESULT hr = pAcc->get_accValue(child, &bstr);
    return FromBstr(hr, bstr);
}

long RoleOf(IAccessible* pAcc, const VARIANT& child) {
    VARIANT role;
    ::VariantInit(&role);
    if (FAILED(pAcc->get_accRole(child, &role)) || role.vt != VT_I4) {
        ::VariantClear(&role);
        return -1;
    }
    return role.lVal;
}

void PrintLine(std::string line) {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::string Head(unsigned long tick) { return "{\"run\":" + std::to_string(g_nRun) + ",\"t\":" + std::to_string(tick); }

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = {};
    ::GetClassNameW(hwnd, name, 64);
    return name;
}

std::wstring TitleOf(HWND hwnd) {
    wchar_t title[512] = {};
    ::GetWindowTextW(hwnd, title, 512);
    return title;
}

// The window's client object, as a screen reader gets it.
IAccessible* ClientObject(HWND hwnd) {
    IAccessible* pAcc = nullptr;
    if (FAILED(::AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), kIidAccessible,
                                            reinterpret_cast<void**>(&pAcc)))) {
        return nullptr;
    }
    return pAcc;
}

// One whole reading of a window: its object and every child.
void PrintWindow(const char* lpWhich, HWND hwnd, IAccessible* pAcc) {
    std::string line = Head(::GetTickCount()) + ",\"window\":\"" + lpWhich + "\",\"title\":";
    AppendJsonString(line, TitleOf(hwnd));
    line += std::string(",\"visible\":") + (::IsWindowVisible(hwnd) ? "true" : "false");
    if (!pAcc) {
        PrintLine(line + ",\"object\":false}");
        return;
    }
    const VARIANT self = ChildId(CHILDID_SELF);
    AppendText(line, "name", NameOf(pAcc, self));
    line += ",\"role\":" + std::to_string(RoleOf(pAcc, self));
    long count = 0;
    pAcc->get_accChildCount(&count);
    line += ",\"children\":[";
    for (long id = 1; id <= count; ++id) {
        const VARIANT child = ChildId(id);
        if (id > 1) line += ',';
        line += "{\"id\":" + std::to_string(id) + ",\"role\":" + std::to_string(RoleOf(pAcc, child));
        AppendText(line, "name", NameOf(pAcc, child));
        AppendText(line, "value", ValueOf(pAcc, child));
        line += '}';
    }
    line += "]";
    // Ids that name no child, past the last and below the first: what the
    // object answers for them (E_INVALIDARG, and no text to free).
    line += ",\"bad_children\":[";
    const long bad[] = {count + 1, -1};
    for (size_t i = 0; i < sizeof(bad) / sizeof(bad[0]); ++i) {
        BSTR bstr = nullptr;
        const HRESULT hr = pAcc->get_accName(ChildId(bad[i]), &bstr);
        if (i > 0) line += ',';
        line += "{\"id\":" + std::to_string(bad[i]) + ",\"hr\":" + std::to_string(static_cast<long>(hr)) +
                ",\"text\":" + (bstr ? "true" : "false") + "}";
        if (bstr) ::SysFreeString(bstr);
    }
    PrintLine(line + "]}");
}

void CALLBACK OnEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG idObject, LONG idChild, DWORD, DWORD dwmsEventTime) {
    if (event != EVENT_OBJECT_NAMECHANGE && event != EVENT_OBJECT_VALUECHANGE) return;
    if (!hwnd || idObject != OBJID_CLIENT) return;
    const std::wstring cls = ClassOf(hwnd);
    if (cls != L"DownLoadWnd" && cls != L"ShowStartWnd") return;
    std::string line = Head(dwmsEventTime) + ",\"event\":\"" + (event == EVENT_OBJECT_NAMECHANGE ? "name" : "value") +
                       "\",\"window\":\"" + (cls == L"DownLoadWnd" ? "progress" : "splash") +
                       "\",\"child\":" + std::to_string(idChild);
    IAccessible* pAcc = nullptr;
    VARIANT child;
    ::VariantInit(&child);
    HRESULT hr =
        ::AccessibleObjectFromEvent(hwnd, static_cast<DWORD>(idObject), static_cast<DWORD>(idChild), &pAcc, &child);
    if (SUCCEEDED(hr) && pAcc) {
        AppendText(line, "name", NameOf(pAcc, child));
        AppendText(line, "value", ValueOf(pAcc, child));
        line += ",\"role\":" + std::to_string(RoleOf(pAcc, child));
        pAcc->Release();
    }
    ::VariantClear(&child);
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%ld", static_cast<long>(hr));
    PrintLine(line + ",\"hr\":" + buf + "}");
}

// Dispatches this thread's messages (the hook's events come as messages)
// for up to ms milliseconds.
void Pump(DWORD ms) {
    const ULONGLONG end = ::GetTickCount64() + ms;
    for (;;) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        const ULONGLONG now = ::GetTickCount64();
        if (now >= end) return;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    }
}

// One run: true when it ended in time.
bool WatchRun(DWORD timeoutMs, DWORD pollMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    HWND splash = nullptr;
    ULONGLONG splashSeenAt = 0;
    bool splashRead = false;
    HWND progress = nullptr;
    IAccessible* pProgress = nullptr;
    Text lastText, lastValue;
    bool polled = false;
    while (::GetTickCount64() < deadline) {
        if (!splash) {
            splash = ::FindWindowW(L"ShowStartWnd", nullptr);
            splashSeenAt = ::GetTickCount64();
        }
        // Read once it shows (it is created hidden), or once it has been
        // hidden too long to wait for.
        if (splash && !splashRead && (::IsWindowVisible(splash) || ::GetTickCount64() - splashSeenAt > 3000)) {
            IAccessible* pAcc = ClientObject(splash);
            PrintWindow("splash", splash, pAcc);
            if (pAcc) pAcc->Release();
            splashRead = true;
        }
        if (splash && !progress) {
            HWND found = ::FindWindowW(L"DownLoadWnd", nullptr);
            if (found && ::IsWindowVisible(found)) {
                progress = found;
                pProgress = ClientObject(progress);
                PrintWindow("progress", progress, pProgress);
            }
        }
        if (progress && pProgress && ::IsWindow(progress)) {
            const VARIANT textChild = ChildId(1);
            const VARIANT barChild = ChildId(2);
            Text text = NameOf(pProgress, textChild);
            Text value = ValueOf(pProgress, barChild);
            // The window may go between the two reads (its object is then
            // disconnected): such a poll tells nothing and is not reported.
            const bool bWhole = ::IsWindow(progress) != FALSE;
            if (bWhole && (!polled || text.present != lastText.present || text.value != lastText.value ||
                value.present != lastValue.present || value.value != lastValue.value)) {
                std::string line = Head(::GetTickCount()) + ",\"poll\":true";
                AppendText(line, "text", text);
                AppendText(line, "value", value);
                PrintLine(line + "}");
                lastText = text;
                lastValue = value;
                polled = true;
            }
        }
        if (progress && !::IsWindow(progress) && pProgress) {
            // Calls on the object would now fail: it was disconnected.
            const VARIANT self = ChildId(CHILDID_SELF);
            BSTR bstr = nullptr;
            HRESULT hr = pProgress->get_accName(self, &bstr);
            if (bstr) ::SysFreeString(bstr);
            pProgress->Release();
            pProgress = nullptr;
            PrintLine(Head(::GetTickCount()) +
                      ",\"gone\":\"progress\",\"hr\":" + std::to_string(static_cast<long>(hr)) + "}");
        }
        if (splash && !::IsWindow(splash)) {
            if (pProgress) pProgress->Release();
            // Events still queued for this run's windows come before its end.
            Pump(300);
            PrintLine(Head(::GetTickCount()) + ",\"end\":true}");
            return true;
        }
        Pump(pollMs);
    }
    if (pProgress) pProgress->Release();
    PrintLine(Head(::GetTickCount()) + ",\"timeout\":true}");
    return false;
}

bool ParseNumber(const wchar_t* text, long& value) {
    wchar_t* end = nullptr;
    value = std::wcstol(text, &end, 10);
    return end && end != text && *end == L'\0' && value > 0;
}

}  // namespace

int main() {
    _setmode(_fileno(stdout), _O_BINARY);
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    long runs = 1, timeoutS = 120, pollMs = 100;
    bool ok = argv != nullptr;
    for (int i = 1; ok && i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        long* target = arg == L"--runs"      ? &runs
                       : arg == L"--timeout" ? &timeoutS
                       : arg == L"--poll"    ? &pollMs
                                             : nullptr;
        ok = target && i + 1 < argc && ParseNumber(argv[++i], *target);
    }
    if (argv) ::LocalFree(argv);
    if (!ok) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // An apartment of its own, as any client has: calls to the objects of
    // other processes go out from here.
    ::CoInitialize(nullptr);
    // Out of context: the events come to this thread as messages, from
    // every process but this one.
    HWINEVENTHOOK hook = ::SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_VALUECHANGE, nullptr, OnEvent, 0, 0,
                                           WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    if (!hook) {
        std::fprintf(stderr, "accwatch: SetWinEventHook failed (%lu)\n", ::GetLastError());
        return 1;
    }
    PrintLine("{\"ready\":true}");
    int status = 0;
    for (g_nRun = 1; g_nRun <= runs; ++g_nRun) {
        if (!WatchRun(static_cast<DWORD>(timeoutS) * 1000, static_cast<DWORD>(pollMs))) {
            status = 1;
            break;
        }
    }
    ::UnhookWinEvent(hook);
    ::CoUninitialize();
    return status;
}
