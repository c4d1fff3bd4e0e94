// faulttool serve: one process that takes commands on standard input, one
// line each, fields separated by tabs (paths in UTF-8), and answers each with
// one line on standard output. A test that inflicts hundreds of faults then
// pays for one Wine start instead of one per fault.
//
//   arm-kill EXE TRIGGER DELAY_US TIMEOUT_MS  -> "armed"; the kill waits in a thread
//                                                (TRIGGER as for "faulttool kill")
//   kill-result                               -> "killed=N trigger_seen=0|1 waited_us=N",
//                                                once the armed kill has landed or given up
//   lock ID PATH                   -> "ok" | "error CODE": PATH held with no sharing
//   lock-when ID TRIGGER PATH      -> "armed": from the moment TRIGGER exists, PATH held
//                                     with no sharing (retrying while it is not there)
//   hold-file ID PATH              -> "ok" | "error CODE": PATH opened or created, no sharing
//   squat-mutex ID DENY NAME       -> "ok" | "exists" | "error CODE": the named mutex held;
//                                     DENY 1 makes it one that others cannot open
//   squat-event ID NAME            -> "ok" | "error CODE": an event of that name held, so
//                                     that no mutex of the name can be made at all
//   appdata                        -> the roaming application-data folder, as the updater reads it
//   release ID                     -> "ok" | "unknown": whatever ID holds is let go
//   release-all                    -> "ok"
//   quit                           -> "bye", and the process ends, letting go of everything
#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/faulttool/FaultOps.h"

namespace {

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

std::vector<std::string> Fields(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

void Reply(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string ErrorReply(DWORD dwError) { return "error " + std::to_string(dwError); }

// A handle held for the driver, or a thread that takes one when its trigger
// comes; letting go stops the thread first.
class Hold {
public:
    explicit Hold(UniqueHandle h) : m_handle(std::move(h)) {}
    Hold(const std::wstring& trigger, const std::wstring& path) {
        m_thread = std::thread([this, trigger, path] {
            while (!m_stop.load() && !Exists(trigger)) {
            }
            while (!m_stop.load()) {
                UniqueHandle h = OpenUnshared(path, false);
                if (h) {
                    m_handle = std::move(h);
                    break;
                }
            }
        });
    }
    ~Hold() {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    std::atomic<bool> m_stop{false};
    UniqueHandle m_handle;
    std::thread m_thread;
};

class Server {
public:
    ~Server() { JoinKill(); }

    bool Handle(const std::vector<std::string>& f) {
        const std::string& cmd = f[0];
        if (cmd == "arm-kill" && f.size() == 5) {
            JoinKill();
            m_killStop.store(false);
            const std::wstring exe = Wide(f[1]);
            const KillTrigger trigger = ParseTrigger(Wide(f[2]));
            const long long delayUs = _atoi64(f[3].c_str());
            const ULONGLONG timeoutMs = static_cast<ULONGLONG>(_atoi64(f[4].c_str()));
            m_kill = std::thread([this, exe, trigger, delayUs, timeoutMs] {
                m_outcome = KillWhen(exe, trigger, delayUs, timeoutMs, &m_killStop);
            });
            Reply("armed");
        } else if (cmd == "kill-result") {
            JoinKill();
            Reply("killed=" + std::to_string(m_outcome.nKilled) + " trigger_seen=" +
                  (m_outcome.bTrigger ? "1" : "0") + " waited_us=" + std::to_string(m_outcome.waitedUs));
            m_outcome = KillOutcome();
        } else if ((cmd == "lock" || cmd == "hold-file") && f.size() == 3) {
            UniqueHandle h = OpenUnshared(Wide(f[2]), cmd == "hold-file");
            if (!h) return Reply(ErrorReply(::GetLastError())), true;
            m_holds[f[1]] = std::make_unique<Hold>(std::move(h));
            Reply("ok");
        } else if (cmd == "lock-when" && f.size() == 4) {
            m_holds[f[1]] = std::make_unique<Hold>(Wide(f[2]), Wide(f[3]));
            Reply("armed");
        } else if (cmd == "squat-mutex" && f.size() == 4) {
            DWORD dwError = ERROR_SUCCESS;
            UniqueHandle h = SquatMutex(Wide(f[3]), f[2] == "1", dwError);
            if (!h) return Reply(dwError == ERROR_ALREADY_EXISTS ? "exists" : ErrorReply(dwError)), true;
            m_holds[f[1]] = std::make_unique<Hold>(std::move(h));
            Reply("ok");
        } else if (cmd == "squat-event" && f.size() == 3) {
            UniqueHandle h(::CreateEventW(nullptr, TRUE, FALSE, Wide(f[2]).c_str()));
            if (!h) return Reply(ErrorReply(::GetLastError())), true;
            m_holds[f[1]] = std::make_unique<Hold>(std::move(h));
            Reply("ok");
        } else if (cmd == "appdata") {
            wchar_t path[MAX_PATH + 1] = {};
            ::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
            char utf8[4 * MAX_PATH + 4] = {};
            ::WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8, sizeof utf8, nullptr, nullptr);
            Reply(utf8);
        } else if (cmd == "release" && f.size() == 2) {
            Reply(m_holds.erase(f[1]) ? "ok" : "unknown");
        } else if (cmd == "release-all") {
            m_holds.clear();
            Reply("ok");
        } else if (cmd == "quit") {
            m_killStop.store(true);
            m_holds.clear();
            Reply("bye");
            return false;
        } else {
            Reply("bad command");
        }
        return true;
    }

private:
    void JoinKill() {
        if (m_kill.joinable()) m_kill.join();
    }

    std::map<std::string, std::unique_ptr<Hold>> m_holds;
    std::thread m_kill;
    std::atomic<bool> m_killStop{false};
    KillOutcome m_outcome;
};

}  // namespace

int Serve() {
    Server server;
    std::string line;
    char buffer[8192];
    while (std::fgets(buffer, sizeof buffer, stdin)) {
        line += buffer;
        if (line.empty() || line.back() != '\n') continue;
        const std::vector<std::string> fields = Fields(line);
        line.clear();
        if (!server.Handle(fields)) break;
    }
    return 0;
}
