// credprobe: prints both credentials read from autoupdate.ini beside this
// executable, as hex of their ANSI bytes:
//   appkey=<hex>
//   secret=<hex>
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
    Print("appkey", ReadAppKey());
    Print("secret", ReadSignSecret());
    return 0;
}
