#include "client/ClientLaunch.h"

#include <vector>

#include "BuildConfig.h"
#include "crypto/Aes.h"
#include "base/Handles.h"

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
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

std::string LaunchCommandLine(const std::string& updaterDir) {
    const AES cipher(build_config::kTicketKey);
    const std::string ticket = BuildPlainTicket(updaterDir, build_config::kEditionId, build_config::kServiceUrl,
                                                build_config::kPortalUrl);
    // The client sees an empty program name and the ticket as its first argument.
    return " " + AesEncryptHex(cipher, ticket);
}

bool StartClient(const std::string& clientExe, const std::string& commandLine, DWORD& dwError) {
    // CreateProcessA may write into its command line, so it gets a private copy.
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back('\0');

    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessA(clientExe.c_str(), buffer.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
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
