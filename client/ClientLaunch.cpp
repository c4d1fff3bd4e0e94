#include "client/ClientLaunch.h"

#include <vector>

#include "BuildConfig.h"
#include "base/Charset.h"
#include "base/Handles.h"
#include "base/RunLog.h"
#include "crypto/Aes.h"

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The short form of a path; a level without a short name (8.3 names can be
// turned off per volume) keeps its long one. Empty when the path cannot be
// read.
std::wstring ShortPathOf(const std::wstring& path) {
    const DWORD n = ::GetShortPathNameW(path.c_str(), nullptr, 0);
    if (n == 0) return std::wstring();
    std::wstring shortPath(n, L'\0');
    const DWORD m = ::GetShortPathNameW(path.c_str(), &shortPath[0], n);
    if (m == 0 || m >= n) return std::wstring();
    shortPath.resize(m);
    return shortPath;
}

}  // namespace

std::string HostOfUrl(const std::string& url) {
    std::string host = url;
    // Only a leading scheme is stripped: an http origin whose host merely
    // contains "https" keeps its first letters.
    if (StartsWith(host, "https://"))
        host.erase(0, 8);
    else if (StartsWith(host, "http://"))
        host.erase(0, 7);
    const size_t slash = host.rfind('/');
    if (slash != std::string::npos) host.erase(slash);
    return host;
}

std::string BuildPlainTicket(const std::string& updaterDir, const std::string& editionId,
                             const std::string& serviceUrl, const std::string& portalUrl) {
    return updaterDir + "|" + editionId + "|" + HostOfUrl(serviceUrl) + "|" + HostOfUrl(portalUrl);
}

std::string TicketFolderField(const std::wstring& updaterDir) {
    std::string ansi;
    if (AnsiSpells(updaterDir, &ansi)) return ansi;
    // GetShortPathNameW keeps the long name of every level that has no short
    // one (made while 8.3 names were off on the volume, or a name that needs
    // none where the volume allows extended characters in 8.3 names), so the
    // short form counts only when the code page spells all of it.
    const std::wstring shortPath = ShortPathOf(updaterDir);
    if (!shortPath.empty() && AnsiSpells(shortPath, &ansi)) {
        runlog::Printf("launch ticket: the code page cannot spell the updater folder %s, its short form %s is sent",
                       WideToUtf8(updaterDir).c_str(), WideToUtf8(shortPath).c_str());
        return ansi;
    }
    ansi = WideToAnsi(updaterDir);
    runlog::Printf("launch ticket: the code page cannot spell the updater folder %s and the volume gives no plain "
                   "short form; the ticket names it as the code page converts it: %s",
                   WideToUtf8(updaterDir).c_str(), AnsiToUtf8(ansi).c_str());
    return ansi;
}

std::string LaunchCommandLine(const std::string& ticketFolder) {
    const AES cipher(build_config::kTicketKey);
    const std::string ticket = BuildPlainTicket(ticketFolder, build_config::kEditionId, build_config::kServiceUrl,
                                                build_config::kPortalUrl);
    // The client sees an empty program name and the ticket as its first argument.
    return " " + AesEncryptHex(cipher, ticket);
}

bool StartClient(const std::wstring& clientExe, const std::string& commandLine, DWORD& dwError) {
    // CreateProcessW may write into its command line, so it gets a private
    // copy. The line is hexadecimal text: every code page reads it alike.
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessW(clientExe.c_str(), buffer.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                          nullptr, &startup, &info)) {
        dwError = ::GetLastError();
        return false;
    }
    // The client is never waited on, so its handles close at once.
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    dwError = ERROR_SUCCESS;
    return true;
}
