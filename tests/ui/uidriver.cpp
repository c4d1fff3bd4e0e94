// Drives the program's windows for the UI tests: reads commands from a file,
// one per line, runs them in this one process and writes one JSON object per
// answer to the output file. Download reports come from a worker thread, the
// way the download thread sends them.
#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BuildConfig.h"
#include "toolkit/Label.h"
#include "toolkit/PaintManager.h"
#include "ui/DownLoadWnd.h"
#include "ui/Messages.h"
#include "ui/ShowStartWnd.h"

namespace {

// Opened by main before the first command runs and closed after the windows are destroyed. Emit
// relies on it being open, which is why main returns 2 when the open fails.
std::FILE* g_out = nullptr;

std::string JsonString(const std::wstring& text) {
    std::string out = "\"";
    char buf[8];
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // Control characters and everything beyond ASCII go out as one escape per UTF-16 unit,
            // so a surrogate pair becomes two escapes and the output stays plain ASCII whatever
            // the label text holds.
            std::snprintf(buf, sizeof(buf), "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out + "\"";
}

std::string JsonString(const std::string& text) {
    return JsonString(std::wstring(text.begin(), text.end()));
}

void Emit(const std::string& json) {
    std::fprintf(g_out, "%s\n", json.c_str());
    // Flushed per line so that the answers given so far are on disk even if a later command brings
    // the process down.
    std::fflush(g_out);
}

std::wstring Widen(const std::string& text) {
    // The length -1 makes the count include the terminator: "ab" gives 3, and the resize at the
    // end cuts the string back to 2. If the conversion fails, n is 0, the second call writes
    // nothing and the result is empty.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? n : 1, L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

// Set when Pump takes a WM_QUIT off the queue, and it stays set until a command clears it.
bool g_sawQuit = false;

// Dispatches this thread's messages for a while; onDispatch runs after each.
template <typename F>
void Pump(DWORD ms, F onDispatch) {
    // The queue is emptied before the clock is checked, so Pump(0) still dispatches whatever is
    // waiting, and a steady stream of messages can hold the loop past its time.
    ULONGLONG end = ::GetTickCount64() + ms;
    for (;;) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // The quit is remembered and swallowed, not obeyed, because the driver must go on
                // to run the commands that follow.
                g_sawQuit = true;
                continue;
            }
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
            onDispatch();
        }
        // One reading serves both the test and the wait below, so end - now is above zero there
        // and cannot wrap round.
        ULONGLONG now = ::GetTickCount64();
        if (now >= end) return;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    }
}

void Pump(DWORD ms) {
    Pump(ms, [] {});
}

// Runs fn on a worker thread while this thread keeps dispatching messages.
template <typename F, typename G>
void OnWorker(F fn, G onDispatch) {
    // Manual reset, so the event stays signalled once the worker has set it, however late this
    // thread comes to wait for it.
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread worker([&] {
        fn();
        ::SetEvent(done);
    });
    for (;;) {
        // Wakes for the event or for new messages. A plain join here would stall this thread's
        // windows, and a worker that sent one of them a message would wait for ever.
        DWORD r = ::MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT);
        // The event takes precedence over input, so messages the worker posted last may still be
        // queued on return. Callers that need their effect pump again afterwards.
        if (r == WAIT_OBJECT_0) break;
        Pump(0, onDispatch);
    }
    // The join comes before the handle is closed because the worker may still be inside SetEvent.
    // It also keeps fn, captured by reference, alive for as long as the worker uses it.
    worker.join();
    ::CloseHandle(done);
}

template <typename F>
void OnWorker(F fn) {
    OnWorker(fn, [] {});
}

// Members are destroyed in reverse order, so the windows go before the archive bytes. The open
// command clears both pointers before it fills one, so at most one window object exists at a time.
struct Session {
    std::vector<std::vector<uint8_t>> archives;  // must outlive their registration
    std::unique_ptr<CShowStartWnd> splash;
    std::unique_ptr<CDownLoadWnd> download;

    // Null until a window has been opened and again after destroyobject. A window that was closed
    // but whose object remains is still returned.
    WindowImplBase* Current() {
        if (download) return download.get();
        return splash.get();
    }
};

std::string RectJson(const RECT& rc) {
    std::ostringstream s;
    s << "[" << rc.left << "," << rc.top << "," << rc.right << "," << rc.bottom << "]";
    return s.str();
}

// The placement and style fields appear only while the window handle is valid. The label and bar
// fields depend on the download object alone, so they can still be reported when alive is false.
std::string StateJson(Session& session) {
    std::ostringstream s;
    WindowImplBase* wnd = session.Current();
    HWND hWnd = wnd ? wnd->GetHWND() : nullptr;
    s << "{\"state\":true,\"alive\":" << (hWnd && ::IsWindow(hWnd) ? "true" : "false");
    if (hWnd && ::IsWindow(hWnd)) {
        RECT rc{}, client{};
        ::GetWindowRect(hWnd, &rc);
        ::GetClientRect(hWnd, &client);
        MONITORINFO info{};
        // GetMonitorInfoW fails unless the size is filled in beforehand.
        info.cbSize = sizeof(info);
        ::GetMonitorInfoW(::MonitorFromWindow(hWnd, MONITOR_DEFAULTTOPRIMARY), &info);
        wchar_t cls[64] = L"";
        ::GetClassNameW(hWnd, cls, 64);
        // The styles are cast to unsigned because WS_POPUP is the top bit and would otherwise
        // print as a negative number.
        s << ",\"class\":" << JsonString(std::wstring(cls)) << ",\"rect\":" << RectJson(rc)
          << ",\"client\":" << RectJson(client) << ",\"work\":" << RectJson(info.rcWork)
          << ",\"visible\":" << (::IsWindowVisible(hWnd) ? "true" : "false")
          << ",\"style\":" << static_cast<unsigned long>(::GetWindowLongW(hWnd, GWL_STYLE))
          << ",\"exstyle\":" << static_cast<unsigned long>(::GetWindowLongW(hWnd, GWL_EXSTYLE))
          << ",\"dpi\":" << wnd->GetPaintManager().GetDPI() << ",\"scale\":" << wnd->GetPaintManager().GetScale();
    }
    if (session.download) {
        CDownLoadWnd& dl = *session.download;
        s << ",\"textBound\":" << (dl.m_pDownLoadText ? "true" : "false")
          << ",\"barBound\":" << (dl.m_pProgress ? "true" : "false");
        if (dl.m_pDownLoadText) s << ",\"text\":" << JsonString(dl.m_pDownLoadText->GetText());
        if (dl.m_pProgress) {
            const RECT& bar = dl.m_pProgress->GetPos();
            s << ",\"value\":" << dl.m_pProgress->GetValue() << ",\"bar\":" << RectJson(bar);
        }
        if (dl.m_pDownLoadText) s << ",\"label\":" << RectJson(dl.m_pDownLoadText->GetPos());
    }
    s << "}";
    return s.str();
}

// Raw pixel dump: "BGRA", width, height (little-endian 32-bit), then the
// premultiplied pixels row by row from the top.
bool WriteDump(const std::string& path, const std::vector<uint32_t>& pixels, SIZE size) {
    std::ofstream f(Widen(path).c_str(), std::ios::binary);
    if (!f) return false;
    // A 300 by 200 dump is 4 + 8 + 300 * 200 * 4 = 240012 bytes, which lets a reader check the
    // size against the header.
    uint32_t header[2] = {static_cast<uint32_t>(size.cx), static_cast<uint32_t>(size.cy)};
    f.write("BGRA", 4);
    f.write(reinterpret_cast<const char*>(header), sizeof(header));
    f.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * 4));
    return static_cast<bool>(f);
}

// What the screen shows where the window is.
bool GrabScreen(HWND hWnd, std::vector<uint32_t>& pixels, SIZE& size) {
    RECT rc{};
    ::GetWindowRect(hWnd, &rc);
    size = SIZE{rc.right - rc.left, rc.bottom - rc.top};
    if (size.cx <= 0 || size.cy <= 0) return false;
    WindowDc screen(nullptr);
    UniqueMemoryDc dc(::CreateCompatibleDC(screen.Get()));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = size.cx;
    // A negative height makes the bitmap top-down, so its first row is the top one, as the dump
    // format wants.
    info.bmiHeader.biHeight = -size.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    UniqueGdiObject bitmap(::CreateDIBSection(screen.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap || !bits) return false;
    // The previous bitmap is kept and selected back before returning, since GDI will not delete a
    // bitmap that is still selected into a device context.
    HGDIOBJ old = ::SelectObject(dc.Get(), bitmap.Get());
    ::BitBlt(dc.Get(), 0, 0, size.cx, size.cy, screen.Get(), rc.left, rc.top, SRCCOPY | CAPTUREBLT);
    ::GdiFlush();
    // The pixels are read straight from memory, so the flush above must first complete the batched
    // copy. Rows of 32-bit pixels have no padding, hence one run of width times height.
    pixels.assign(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + size.cx * size.cy);
    ::SelectObject(dc.Get(), old);
    // GDI does not maintain the top byte. With alpha at 255, plain and premultiplied colours are
    // the same, so both kinds of dump can be read alike.
    for (uint32_t& p : pixels) p |= 0xFF000000u;  // the screen is opaque
    return true;
}

size_t PrivateBytes() {
    // Zeroed first, so a failed query yields 0.
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof(counters));
    return counters.PrivateUsage;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& data) {
    std::ifstream f(Widen(path).c_str(), std::ios::binary);
    if (!f) return false;
    data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

void Run(Session& session, const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd.empty() || cmd[0] == '#') return;
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    std::istringstream args(rest);

    if (cmd == "lang") {
        std::string which;
        args >> which;
        if (which == "auto") CurrentLanguage() = LanguageFromLangId(CPaintManagerUI::GetLangID());
        else CurrentLanguage() = std::stoi(which);
        Emit("{\"lang\":" + std::to_string(CurrentLanguage()) +
             ",\"langid\":" + std::to_string(CPaintManagerUI::GetLangID()) + "}");
    } else if (cmd == "skinzip") {
        std::vector<uint8_t> data;
        bool ok = ReadFileBytes(rest, data);
        session.archives.push_back(std::move(data));
        CPaintManagerUI::SetResourceType(kResourceZipMemory);
        ok = ok && CPaintManagerUI::SetResourceZip(session.archives.back().data(),
                                                   static_cast<unsigned>(session.archives.back().size()),
                                                   build_config::kSkinPassword);
        Emit(std::string("{\"skinzip\":") + (ok ? "true" : "false") + "}");
    } else if (cmd == "skindir") {
        CPaintManagerUI::SetResourceType(kResourceZipMemory);
        CPaintManagerUI::SetResourceZip(nullptr, 0, nullptr);
        CPaintManagerUI::SetResourcePath(Widen(rest));
        Emit("{\"skindir\":true}");
    } else if (cmd == "open") {
        session.download.reset();
        session.splash.reset();
        std::string which;
        args >> which;
        WindowImplBase* wnd;
        if (which == "splash") {
            session.splash = std::make_unique<CShowStartWnd>();
            wnd = session.splash.get();
        } else {
            session.download = std::make_unique<CDownLoadWnd>();
            wnd = session.download.get();
        }
        wnd->CreateDuiWindow(nullptr, L"", WS_POPUPWINDOW, WS_EX_TOOLWINDOW);
        wnd->ShowWindow(true, true);
        Pump(200);
        Emit(StateJson(session));
    } else if (cmd == "count") {
        args >> session.download->m_nPackageCount >> session.download->m_nPackageIndex;
    } else if (cmd == "report") {
        double total = 0, now = 0;
        args >> total >> now;
        CDownLoadWnd* wnd = session.download.get();
        OnWorker([&] { wnd->OnProgress(nullptr, total, now); });
    } else if (cmd == "fail") {
        CDownLoadWnd* wnd = session.download.get();
        OnWorker([&] { wnd->OnProgress(rest.c_str(), -1.0, -1.0); });
    } else if (cmd == "redraw") {
        // The whole frame drawn anew, pictures included, as after a layout change.
        session.Current()->GetPaintManager().Invalidate();
        Pump(300);
    } else if (cmd == "pump") {
        DWORD ms = 0;
        args >> ms;
        Pump(ms);
    } else if (cmd == "state") {
        Emit(StateJson(session));
    } else if (cmd == "flood") {
        // Reports as fast as the worker can make them, the last one with
        // its own count; each time the shown text changes counts as an update.
        int n = 0;
        double total = 0;
        args >> n >> total;
        CDownLoadWnd* wnd = session.download.get();
        std::wstring lastText = wnd->m_pDownLoadText ? wnd->m_pDownLoadText->GetText() : L"";
        int updates = 0;
        ULONGLONG start = ::GetTickCount64();
        OnWorker(
            [&] {
                for (int i = 1; i <= n; ++i) wnd->OnProgress(nullptr, total, total * i / n);
            },
            [&] {
                if (wnd->m_pDownLoadText && wnd->m_pDownLoadText->GetText() != lastText) {
                    lastText = wnd->m_pDownLoadText->GetText();
                    ++updates;
                }
            });
        ULONGLONG fed = ::GetTickCount64() - start;
        // The last report must show within a few intervals after the flood.
        Pump(400, [&] {
            if (wnd->m_pDownLoadText && wnd->m_pDownLoadText->GetText() != lastText) {
                lastText = wnd->m_pDownLoadText->GetText();
                ++updates;
            }
        });
        ULONGLONG elapsed = ::GetTickCount64() - start;
        Emit("{\"flood\":" + std::to_string(n) + ",\"feedMs\":" + std::to_string(fed) +
             ",\"elapsedMs\":" + std::to_string(elapsed) + ",\"updates\":" + std::to_string(updates) + "}");
    } else if (cmd == "snap") {
        WindowImplBase* wnd = session.Current();
        std::vector<uint32_t> pixels;
        SIZE size{};
        bool own = wnd && wnd->GetPaintManager().CopyRenderedPixels(pixels, size) && WriteDump(rest + ".bgra", pixels, size);
        bool screen = wnd && wnd->GetHWND() && GrabScreen(wnd->GetHWND(), pixels, size) &&
                      WriteDump(rest + ".screen.bgra", pixels, size);
        Emit(std::string("{\"snap\":") + JsonString(rest) + ",\"own\":" + (own ? "true" : "false") +
             ",\"screen\":" + (screen ? "true" : "false") + "}");
    } else if (cmd == "key") {
        int vk = 0;
        args >> vk;
        WindowImplBase* wnd = session.Current();
        ::SetForegroundWindow(wnd->GetHWND());
        wnd->PostMessage(WM_KEYDOWN, vk, 1);
        wnd->PostMessage(WM_KEYUP, vk, 0xC0000001);
        Pump(150);
    } else if (cmd == "altf4") {
        // As the keyboard delivers it: WM_SYSKEYDOWN with the Alt bit set.
        WindowImplBase* wnd = session.Current();
        wnd->PostMessage(WM_SYSKEYDOWN, VK_F4, 0x20000001);
        wnd->PostMessage(WM_SYSKEYUP, VK_F4, 0xE0000001);
        Pump(150);
    } else if (cmd == "sysclose") {
        session.Current()->PostMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
        Pump(150);
    } else if (cmd == "close") {
        WindowImplBase* wnd = session.Current();
        HWND hWnd = wnd->GetHWND();
        g_sawQuit = false;
        wnd->Close(0);
        for (int i = 0; i < 50 && ::IsWindow(hWnd); ++i) Pump(20);
        Pump(50);
        Emit(std::string("{\"closed\":") + (::IsWindow(hWnd) ? "false" : "true") +
             ",\"quitPosted\":" + (g_sawQuit ? "true" : "false") + "}");
    } else if (cmd == "hittest") {
        int x = 0, y = 0;
        args >> x >> y;
        HWND hWnd = session.Current()->GetHWND();
        RECT rc{};
        ::GetWindowRect(hWnd, &rc);
        LRESULT hit = ::SendMessageW(hWnd, WM_NCHITTEST, 0, MAKELPARAM(rc.left + x, rc.top + y));
        Emit("{\"hit\":" + std::to_string(hit) + "}");
    } else if (cmd == "afterclose") {
        // Reports to a window that is gone: they must leave no trace.
        int n = 0;
        args >> n;
        CDownLoadWnd* wnd = session.download.get();
        std::wstring before = wnd->m_pDownLoadText ? wnd->m_pDownLoadText->GetText() : L"";
        int valueBefore = wnd->m_pProgress ? wnd->m_pProgress->GetValue() : -1;
        size_t memBefore = PrivateBytes();
        OnWorker([&] {
            for (int i = 0; i < n; ++i) {
                wnd->OnProgress(nullptr, 1000.0, static_cast<double>(i % 1000));
                if (i % 100 == 0) wnd->OnProgress("https://example.invalid/update/x.zip", -1.0, -1.0);
            }
        });
        Pump(200);
        size_t memAfter = PrivateBytes();
        bool same = (wnd->m_pDownLoadText ? wnd->m_pDownLoadText->GetText() : L"") == before &&
                    (wnd->m_pProgress ? wnd->m_pProgress->GetValue() : -1) == valueBefore;
        Emit("{\"afterclose\":" + std::to_string(n) + ",\"unchanged\":" + (same ? "true" : "false") +
             ",\"growthKiB\":" + std::to_string((static_cast<long long>(memAfter) - static_cast<long long>(memBefore)) / 1024) +
             "}");
    } else if (cmd == "modal") {
        // The flow's way: the window runs modally while a worker reports and,
        // as its last act, posts WM_CLOSE.
        double total = 0, now = 0;
        args >> total >> now;
        CDownLoadWnd* wnd = session.download.get();
        g_sawQuit = false;
        std::thread worker([wnd, total, now] {
            ::Sleep(100);
            wnd->OnProgress(nullptr, total, now);
            ::Sleep(300);
            wnd->PostMessage(WM_CLOSE, 0, 0);
        });
        ULONGLONG start = ::GetTickCount64();
        wnd->ShowModal();
        ULONGLONG ms = ::GetTickCount64() - start;
        worker.join();
        Emit("{\"modal\":true,\"ms\":" + std::to_string(ms) + ",\"alive\":" + (wnd->GetHWND() ? "true" : "false") +
             ",\"text\":" + JsonString(wnd->m_pDownLoadText ? wnd->m_pDownLoadText->GetText() : L"") +
             ",\"value\":" + std::to_string(wnd->m_pProgress ? wnd->m_pProgress->GetValue() : -1) + "}");
    } else if (cmd == "modalquit") {
        // A quit message ends the modal loop and is passed on to the next loop.
        WindowImplBase* wnd = session.Current();
        DWORD thread = ::GetCurrentThreadId();
        std::thread worker([thread] {
            ::Sleep(100);
            ::PostThreadMessageW(thread, WM_QUIT, 7, 0);
        });
        wnd->ShowModal();
        worker.join();
        bool alive = wnd->GetHWND() != nullptr;
        MSG msg;
        bool passedOn = ::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) && msg.wParam == 7;
        Emit(std::string("{\"modalquit\":true,\"alive\":") + (alive ? "true" : "false") +
             ",\"passedOn\":" + (passedOn ? "true" : "false") + "}");
    } else if (cmd == "destroyobject") {
        session.download.reset();
        session.splash.reset();
        Emit("{\"destroyed\":true}");
    } else {
        Emit("{\"error\":" + JsonString(cmd) + "}");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: uidriver <commands file> <output file>\n");
        return 2;
    }
    // The program's manifest declares per-monitor DPI awareness; so does this tool.
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    g_out = ::_wfopen(Widen(argv[2]).c_str(), L"w");
    if (!g_out) return 2;
    CPaintManagerUI::SetInstance(::GetModuleHandleW(nullptr));
    Session session;
    std::ifstream commands(Widen(argv[1]).c_str());
    std::string line;
    while (std::getline(commands, line)) {
        // A carriage return left on the line would become part of a path or message taken from the
        // rest of it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ULONGLONG started = ::GetTickCount64();
        Run(session, line);
        // Where the time goes, for whoever reads the driver's error output.
        std::fprintf(stderr, "%6llu ms  %s\n", ::GetTickCount64() - started, line.c_str());
    }
    // Destroyed while the archives in the session and the output file still exist.
    session.download.reset();
    session.splash.reset();
    std::fclose(g_out);
    return 0;
}
