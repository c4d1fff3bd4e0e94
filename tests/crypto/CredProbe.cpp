// credprobe: prints both credentials read from autoupdate.ini beside this
// executable, as hex of their ANSI bytes:
//   appkey=<hex>
//   secret=<hex>
#include "base/ModulePath.h"
#include "check/Credentials.h"

#include <cstdio>
#include <string>

namespace {

void Print(const char* name, const std::string& value) {
    std::printf("%s=", name);
    for (unsigned char c : value) std::printf("%02x", c);
    std::printf("\n");
}

}  // namespace

int main() {
    // Beside this executable, as the updater reads them beside its own.
    const std::wstring folder = ModuleFolder();
    Print("appkey", ReadAppKey(folder));
    Print("secret", ReadSignSecret(folder));
    return 0;
}
