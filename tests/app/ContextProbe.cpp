// Drives the update context, the client launch and the ticket cipher on
// command, so that a driver script can run many cases in one process and
// hold the single-instance lock while another process tries it.
//
// Reads one command per line from stdin and answers each with one line of
// JSON on stdout:
//   context              build a new context (dropping the old one); answers its fields
//   drop                 destroy the context (releases its lock)
//   lock                 AcquireSingleInstance
//   mutex-exists NAME    whether a mutex of that name can be opened
//   version PATH         ReadClientVersion
//   running              IsClientRunning
//   shortpath PATH       GetShortPathNameA of PATH (empty when it has none)
//   shortpath-utf8 PATH  GetShortPathNameW of PATH, both in UTF-8 (empty when none)
//   launch               LaunchClient
//   start PATH           CreateProcessA(PATH), keeping the handle
//   wait                 wait (up to 20 s) for every started process to end
//   aeshex HEX           AesEncryptHex under the ticket key of the bytes HEX
//   quit
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "app/UpdateContext.h"
#include "base/Charset.h"
#include "crypto/Aes.h"
#include "base/Handles.h"

namespace {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", ch);
            out += escaped;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

const char* JsonBool(bool value) { return value ? "true" : "false"; }

void Answer(const std::string& json) {
    std::fputs(json.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

}  // namespace

int main() {
    std::unique_ptr<CUpdateContext> context;
    std::vector<UniqueHandle> started;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);

        if (command == "quit") break;
        if (command == "context") {
            context.reset();
            context = std::make_unique<CUpdateContext>();
            Answer(std::string("{\"updaterDir\":") + JsonString(WideToAnsi(context->m_strUpdaterDir)) +
                   ",\"clientDir\":" + JsonString(WideToAnsi(context->m_strClientDir)) +
                   ",\"clientExe\":" + JsonString(WideToAnsi(context->m_strClientExe)) +
                   ",\"curVersion\":" + JsonString(context->m_strCurVersion) +
                   ",\"status\":" + std::to_string(context->m_nStatus) +
                   ",\"lastVersion\":" + JsonString(context->m_strLastVersion) +
                   ",\"askType\":" + JsonString(context->m_strAskType) +
                   ",\"askTip\":" + JsonString(context->m_strAskTip) +
                   ",\"packages\":" + std::to_string(context->m_vecPackages.size()) +
                   ",\"mutexSet\":" + JsonBool(context->m_hMutex.Valid()) + "}");
        } else if (command == "drop") {
            context.reset();
            Answer("{}");
        } else if (command == "lock" && context) {
            Answer(std::string("{\"result\":") + JsonBool(context->AcquireSingleInstance()) + "}");
        } else if (command == "mutex-exists") {
            UniqueHandle mutex(::OpenMutexA(SYNCHRONIZE, FALSE, argument.c_str()));
            Answer(std::string("{\"result\":") + JsonBool(mutex.Valid()) + "}");
        } else if (command == "version") {
            Answer("{\"result\":" + JsonString(ReadClientVersion(AnsiToWide(argument))) + "}");
        } else if (command == "running" && context) {
            Answer(std::string("{\"result\":") + JsonBool(context->IsClientRunning()) + "}");
        } else if (command == "shortpath-utf8") {
            const std::wstring path = Utf8ToWide(argument);
            std::wstring shortPath(::GetShortPathNameW(path.c_str(), nullptr, 0) + 1, L'\0');
            const DWORD length = ::GetShortPathNameW(path.c_str(), &shortPath[0], static_cast<DWORD>(shortPath.size()));
            shortPath.resize(length < shortPath.size() ? length : 0);
            Answer("{\"result\":" + JsonString(WideToUtf8(shortPath)) + "}");
        } else if (command == "shortpath") {
            char shortPath[MAX_PATH + 1] = {};
            const DWORD length = ::GetShortPathNameA(argument.c_str(), shortPath, sizeof(shortPath));
            Answer("{\"result\":" + JsonString(length < sizeof(shortPath) ? shortPath : "") + "}");
        } else if (command == "launch" && context) {
            const DWORD begin = ::GetTickCount();
            const bool result = context->LaunchClient();
            Answer(std::string("{\"result\":") + JsonBool(result) +
                   ",\"ms\":" + std::to_string(::GetTickCount() - begin) + "}");
        } else if (command == "start") {
            STARTUPINFOA startup = {};
            startup.cb = sizeof(startup);
            PROCESS_INFORMATION info = {};
            const bool ok = ::CreateProcessA(argument.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                                             nullptr, &startup, &info) != FALSE;
            if (ok) {
                started.emplace_back(info.hProcess);
                UniqueHandle thread(info.hThread);
            }
            Answer(std::string("{\"result\":") + JsonBool(ok) + "}");
        } else if (command == "wait") {
            bool ended = true;
            for (const UniqueHandle& process : started)
                ended = ::WaitForSingleObject(process.Get(), 20000) == WAIT_OBJECT_0 && ended;
            started.clear();
            Answer(std::string("{\"result\":") + JsonBool(ended) + "}");
        } else if (command == "aeshex") {
            const AES cipher(build_config::kTicketKey);
            Answer("{\"result\":" + JsonString(AesEncryptHex(cipher, FromHex(argument))) + "}");
        } else {
            Answer("{\"error\":" + JsonString("unknown or out of order: " + line) + "}");
        }
    }
    return 0;
}
