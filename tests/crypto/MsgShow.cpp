// msgshow: shows catalogue texts in message boxes through the wide functions,
// as the updater does, for boxwatch to read back from the screen.
//   msgshow KIND:LANGUAGE:ID ...
// KIND: prompt (OK/Cancel, question icon, message ID formatted with 1.2 and
// 1.3, Cancel relabelled with message 10 from a CBT hook), warning,
// information, error, plain (no icon) or owned (no icon, owned by a window).
// Prints "acp=N uilang=0xNNNN language=L" first (L is the language decided from
// the UI language) and "results=R,R,..." (the boxes' results) at the end.
#include "base/Charset.h"
#include "base/Handles.h"
#include "ui/Messages.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::wstring g_strCancelLabel;

LRESULT CALLBACK RelabelCancel(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && !g_strCancelLabel.empty()) {
        HWND box = reinterpret_cast<HWND>(wParam);
        wchar_t cls[16] = {};
        ::GetClassNameW(box, cls, 16);
        if (std::wstring(cls) == L"#32770") ::SetDlgItemTextW(box, IDCANCEL, g_strCancelLabel.c_str());
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

int Show(const std::string& kind, int language, int id) {
    UINT type = MB_OK;
    std::wstring text = GetMessageTextW(language, id);
    HWND owner = nullptr;
    UniqueHook hook;
    g_strCancelLabel.clear();
    if (kind == "prompt") {
        char formatted[512] = {};
        std::snprintf(formatted, sizeof formatted, GetMessageText(language, id).c_str(), "1.2", "1.3");
        text = Utf8ToWide(formatted);
        type = MB_OKCANCEL | MB_ICONQUESTION;
        g_strCancelLabel = GetMessageTextW(language, 10);
        hook.Reset(::SetWindowsHookExW(WH_CBT, RelabelCancel, nullptr, ::GetCurrentThreadId()));
    } else if (kind == "warning") {
        type = MB_OK | MB_ICONWARNING;
    } else if (kind == "information") {
        type = MB_OK | MB_ICONINFORMATION;
    } else if (kind == "error") {
        type = MB_OK | MB_ICONERROR;
    } else if (kind == "owned") {
        owner = ::CreateWindowExW(0, L"Static", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                  nullptr, nullptr, nullptr, nullptr);
    }
    const int result = ::MessageBoxW(owner, text.c_str(), L"Corvalindeth", type);
    if (owner) ::DestroyWindow(owner);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const LANGID uiLanguage = ::GetUserDefaultUILanguage();
    std::printf("acp=%u uilang=0x%04x language=%d\n", ::GetACP(), uiLanguage,
                static_cast<int>(LanguageFromLangId(uiLanguage)));
    std::fflush(stdout);
    std::string results;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t a = arg.find(':');
        const size_t b = arg.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) {
            std::fprintf(stderr, "usage: msgshow KIND:LANGUAGE:ID ...\n");
            return 2;
        }
        const int result = Show(arg.substr(0, a), std::atoi(arg.substr(a + 1, b - a - 1).c_str()),
                                std::atoi(arg.substr(b + 1).c_str()));
        results += (results.empty() ? "" : ",") + std::to_string(result);
    }
    std::printf("results=%s\n", results.c_str());
    return 0;
}
