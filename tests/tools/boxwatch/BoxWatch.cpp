// boxwatch: waits for message boxes of other processes, prints what each shows
// as one JSON line and answers it. Used by the driver scripts.
#include "BoxReader.h"
#include "IconMatch.h"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: boxwatch [options]\n"
    "Waits for message boxes (top-level dialogs of class \"#32770\", owned or not) shown\n"
    "by other processes. For each box it prints one JSON line in UTF-8:\n"
    "  {\"title\":\"...\",\"text\":\"...\",\"icon\":\"warning\",\n"
    "   \"buttons\":[{\"id\":1,\"text\":\"OK\"},{\"id\":2,\"text\":\"Cancel\"}],\n"
    "   \"owner\":false,\"answer\":\"2\"}\n"
    "then answers the box and waits until it is gone before it looks for the next one.\n"
    "icon is one of warning, information, question, error, none (no icon) or unknown.\n"
    "\n"
    "options:\n"
    "  --count N       handle N boxes (default: the number of answers, at least 1)\n"
    "  --answers LIST  comma-separated answers, one per box in order; the last one\n"
    "                  repeats. An answer is a button id (1 OK, 2 Cancel, 3 Abort,\n"
    "                  4 Retry, 5 Ignore, 6 Yes, 7 No, or any id the box has),\n"
    "                  close (posts WM_CLOSE), sysclose (the system close command,\n"
    "                  as Alt+F4 or the title bar's close button) or none (leave it open)\n"
    "  --press ID      same as --answers ID\n"
    "  --close         same as --answers sysclose\n"
    "  --title TEXT    only boxes with this title\n"
    "  --ignore-existing  leave alone the boxes already shown when it starts\n"
    "  --timeout S     seconds to wait for each box and for it to close (default 30)\n"
    "  --settle MS     the box must show the same texts this long before it is read\n"
    "                  (default 300), so texts set after it appears are seen\n"
    "  --help          this text\n"
    "\n"
    "exit status: 0 every box was handled; 1 a box did not appear in time (a line\n"
    "{\"timeout\":true,\"box\":N} is printed) or did not close after its answer;\n"
    "2 bad options.\n";

// The defaults hold when an option is absent. An empty answers list is valid: main then uses
// "none" for each box, so boxes are reported and left open.
struct Options {
    // Zero stands for "not given"; ParseOptions replaces it before it returns true, so main sees
    // at least 1.
    int count = 0;
    std::vector<std::wstring> answers;
    std::wstring title;
    // Kept apart from the title so that an empty --title value still filters, for boxes without a
    // caption.
    bool hasTitle = false;
    DWORD timeoutMs = 30000;
    DWORD settleMs = 300;
    bool ignoreExisting = false;
};

// Empty parts are kept: "1,,2" gives "1", "" and "2", and an empty list gives one empty part.
// ValidAnswer then refuses the empty ones, so a stray comma is a bad option and not a silently
// dropped answer.
std::vector<std::wstring> SplitList(const std::wstring& list) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    // The bound includes list.size() so that a trailing comma yields its empty part: for "1," the
    // second round starts at 2, which equals the size.
    while (start <= list.size()) {
        size_t comma = list.find(L',', start);
        if (comma == std::wstring::npos) comma = list.size();
        parts.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return parts;
}

// The whole text has to be a number: for "12x" the conversion stops at the x and the result is
// false. The value may have been written even then, so callers look at the result first.
bool ParseNumber(const std::wstring& text, long& value) {
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    value = std::wcstol(text.c_str(), &end, 10);
    return end && *end == L'\0';
}

// An id must fit the low word of WM_COMMAND's wParam, where Answer puts it, so 65535 is the
// largest accepted.
bool ValidAnswer(const std::wstring& answer) {
    long id = 0;
    return answer == L"close" || answer == L"sysclose" || answer == L"none" ||
           (ParseNumber(answer, id) && id > 0 && id < 0x10000);
}

// Options without a value are tested before the hasValue check; the branches after it may read
// argv[++i] freely. Answers are replaced, not added to, so the last of --answers, --press and
// --close wins.
bool ParseOptions(int argc, wchar_t** argv, Options& options, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        const bool hasValue = i + 1 < argc;
        long number = 0;
        if (arg == L"--help" || arg == L"-h") {
            // Parsing goes on after this. Since main tests help before the result, "--help
            // --bogus" still prints the usage with status 0.
            help = true;
        } else if (arg == L"--close") {
            options.answers = {L"sysclose"};
        } else if (arg == L"--ignore-existing") {
            options.ignoreExisting = true;
        } else if (!hasValue) {
            return false;
        } else if (arg == L"--count") {
            if (!ParseNumber(argv[++i], number) || number < 1) return false;
            options.count = static_cast<int>(number);
        } else if (arg == L"--answers" || arg == L"--press") {
            options.answers = SplitList(argv[++i]);
            for (const auto& answer : options.answers)
                if (!ValidAnswer(answer) || (arg == L"--press" && answer == L"none")) return false;
        } else if (arg == L"--title") {
            options.title = argv[++i];
            options.hasTitle = true;
        } else if (arg == L"--timeout") {
            if (!ParseNumber(argv[++i], number) || number < 1) return false;
            options.timeoutMs = static_cast<DWORD>(number) * 1000;
        } else if (arg == L"--settle") {
            if (!ParseNumber(argv[++i], number) || number < 0) return false;
            options.settleMs = static_cast<DWORD>(number);
        } else {
            return false;
        }
    }
    // "--answers 1,2" alone handles two boxes; with "--count 5" the count stays 5 and main repeats
    // the last answer.
    if (options.count == 0) options.count = options.answers.empty() ? 1 : static_cast<int>(options.answers.size());
    return true;
}

// Carries the arguments and the result of one EnumWindows pass through its LPARAM. The pointers
// refer to WaitForBox's parameters, which outlive the pass because EnumWindows calls back before
// it returns.
struct Search {
    const Options* options;
    const std::set<HWND>* seen;
    HWND found;
};

// TRUE continues the enumeration, FALSE ends it at the first box that is foreign, not yet seen
// and, if asked for, has the right title.
BOOL CALLBACK FindBox(HWND hwnd, LPARAM lParam) {
    auto* search = reinterpret_cast<Search*>(lParam);
    if (search->seen->count(hwnd) || !IsForeignDialog(hwnd)) return TRUE;
    if (search->options->hasTitle && WindowTextOf(hwnd) != search->options->title) return TRUE;
    search->found = hwnd;
    return FALSE;
}

// Looks at least once, however short the timeout; main relies on this when it collects existing
// boxes with a timeout of 1 ms.
HWND WaitForBox(const Options& options, const std::set<HWND>& seen) {
    const ULONGLONG deadline = ::GetTickCount64() + options.timeoutMs;
    do {
        Search search{&options, &seen, nullptr};
        ::EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
        // The found handle decides, not the result of EnumWindows, which is also FALSE when the
        // callback stops early.
        if (search.found) return search.found;
        ::Sleep(50);
    } while (::GetTickCount64() < deadline);
    return nullptr;
}

// Texts may still change after the box appears (a CBT hook relabels buttons
// when the box is activated), so a reading counts once it holds still.
BoxContent ReadSettledBox(HWND box, const Options& options) {
    // Bounds the wait for a box whose texts never hold still; the latest reading is then returned
    // as it is.
    const ULONGLONG deadline = ::GetTickCount64() + options.timeoutMs;
    BoxContent content = ReadBox(box);
    // Each change restarts this clock: with 300 ms to settle, a text changed after 200 ms is
    // returned after about 500 ms. With --settle 0 the loop is skipped and the first reading
    // stands.
    ULONGLONG stableSince = ::GetTickCount64();
    while (::GetTickCount64() - stableSince < options.settleMs && ::GetTickCount64() < deadline &&
           ::IsWindow(box)) {
        ::Sleep(50);
        BoxContent again = ReadBox(box);
        if (!again.SameText(content)) {
            content = std::move(again);
            stableSince = ::GetTickCount64();
        }
    }
    return content;
}

// The icon is recognised from the screen, so it is retried until the box
// has been painted.
std::string IconOf(const BoxContent& content) {
    if (!content.iconControl || !content.hasIcon) return "none";
    std::string icon;
    // Twenty tries 100 ms apart give the box about two seconds to paint before "unknown" is
    // accepted.
    for (int attempt = 0; attempt < 20; ++attempt) {
        icon = IdentifyIcon(content.iconControl);
        if (icon != "unknown") break;
        ::Sleep(100);
    }
    return icon;
}

// Messages are posted, not sent, so a busy box cannot block this tool. True therefore means only
// that the message was queued; main calls WaitUntilGone to learn whether the box closed.
bool Answer(HWND box, const BoxContent& content, const std::wstring& answer) {
    if (answer == L"none") return true;
    if (answer == L"close") return ::PostMessageW(box, WM_CLOSE, 0, 0) != FALSE;
    if (answer == L"sysclose") return ::PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0) != FALSE;
    long id = 0;
    ParseNumber(answer, id);
    for (const BoxButton& button : content.buttons) {
        if (button.id == id) {
            // What a click does: the button notifies its dialog.
            HWND control = ::GetDlgItem(box, static_cast<int>(id));
            return ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                                  reinterpret_cast<LPARAM>(control)) != FALSE;
        }
    }
    std::fprintf(stderr, "boxwatch: the box has no button with id %ld\n", id);
    return false;
}

// A box that is merely hidden counts as gone, since dialogs may be hidden before they are
// destroyed.
bool WaitUntilGone(HWND box, DWORD timeoutMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    while (::IsWindow(box) && ::IsWindowVisible(box)) {
        if (::GetTickCount64() >= deadline) return false;
        ::Sleep(50);
    }
    return true;
}

void PrintLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed per line so that a script reading through a pipe gets it while the tool goes on
    // waiting.
    std::fflush(stdout);
}

}  // namespace

int main() {
    // Binary mode keeps "\n" from being written as "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    Options options;
    bool help = false;
    // A failed split of the command line counts as bad options. The options hold their own string
    // copies, so argv can be freed right after.
    const bool ok = argv && ParseOptions(argc, argv, options, help);
    if (argv) ::LocalFree(argv);
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!ok) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // Boxes handled or ignored so far. Without it a box left open by "none" would be found again
    // for the next count.
    std::set<HWND> seen;
    if (options.ignoreExisting) {
        // Boxes already up belong to someone else's run.
        for (;;) {
            // Each pass finds one more box and adds it to seen, until a look finds none.
            Options any = options;
            any.timeoutMs = 1;
            HWND existing = WaitForBox(any, seen);
            if (!existing) break;
            seen.insert(existing);
        }
        // Tells the caller it may now start the program whose boxes count.
        PrintLine("{\"ready\":true}");
    }
    for (int n = 0; n < options.count; ++n) {
        HWND box = WaitForBox(options, seen);
        if (!box) {
            PrintLine("{\"timeout\":true,\"box\":" + std::to_string(n + 1) + "}");
            return 1;
        }
        seen.insert(box);
        const BoxContent content = ReadSettledBox(box, options);
        if (!::IsWindow(box)) {  // closed by someone else while it was read
            // Undoes the loop's increment, so the next box gets the same number and the same
            // answer.
            --n;
            continue;
        }
        // With answers 1,2 and four boxes the answers are 1, 2, 2, 2.
        const std::wstring answer =
            options.answers.empty() ? L"none"
                                    : options.answers[std::min<size_t>(n, options.answers.size() - 1)];
        // Printed before the answer is posted: the icon can only be read while the box is on
        // screen, and the line is there even if answering fails.
        PrintLine(BoxToJson(content, IconOf(content), WideToUtf8Text(answer)));
        if (!Answer(box, content, answer)) return 1;
        if (answer != L"none" && !WaitUntilGone(box, options.timeoutMs)) {
            std::fprintf(stderr, "boxwatch: box %d did not close after its answer\n", n + 1);
            return 1;
        }
    }
    return 0;
}
