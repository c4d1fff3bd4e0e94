// Runs the update check once per "check" line read from stdin, each time in a
// fresh context as a run would, and prints one line per check:
//   result error status askType askTip lastVersion curVersion packages
// The texts are written as hexadecimal bytes ("-" when empty), the packages
// joined by ",", so that any code page passes through the console unchanged.
// The first line printed is "acp <the ANSI code page>".
#include <windows.h>
#include <objbase.h>  // Handles.h needs the COM declarations under WIN32_LEAN_AND_MEAN

#include <curl/curl.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "app/UpdateContext.h"

namespace {

std::string Hex(const std::string& bytes) {
    if (bytes.empty()) return "-";
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

}  // namespace

int main() {
    curl_global_init(CURL_GLOBAL_ALL);
    std::cout << "acp " << ::GetACP() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line != "check") break;
        CUpdateContext context;
        int error = 0;
        const bool result = context.CheckForUpdate(&error);
        std::string packages;
        for (const std::string& url : context.m_vecPackages) packages += (packages.empty() ? "" : ",") + Hex(url);
        std::cout << (result ? 1 : 0) << ' ' << error << ' ' << context.m_nStatus << ' ' << Hex(context.m_strAskType)
                  << ' ' << Hex(context.m_strAskTip) << ' ' << Hex(context.m_strLastVersion) << ' '
                  << Hex(context.m_strCurVersion) << ' ' << (packages.empty() ? "-" : packages) << std::endl;
    }
    curl_global_cleanup();
    return 0;
}
