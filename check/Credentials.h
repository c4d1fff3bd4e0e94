// The service credentials, decrypted from autoupdate.ini beside the executable.
#pragma once

#include <string>

std::string ReadAppKey();      // section "msg", key "adkv1"
std::string ReadSignSecret();  // section "msg", key "ads"
