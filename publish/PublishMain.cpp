// autoupdate-publish: the vendor's tool that makes, signs and checks
// packages with the updater's own rules, and writes its credentials file.
#include <string>
#include <vector>

#include "publish/PublishCommands.h"

#ifdef _WIN32
#include <windows.h>

#include "base/Charset.h"

// Arguments arrive as UTF-16 and go on as UTF-8; so do the lines printed.
int wmain(int argc, wchar_t** argv) {
    ::SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(WideToUtf8(argv[i]));
    return RunPublishCommand(args);
}
#else
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunPublishCommand(args);
}
#endif
