// The service credentials, decrypted from autoupdate.ini beside the executable.
#pragma once

#include <string>

// updaterDir: the folder of the running updater (CUpdateContext's), which
// holds autoupdate.ini; the current directory is never consulted.
std::string ReadAppKey(const std::wstring& updaterDir);      // section "msg", key "adkv1"
std::string ReadSignSecret(const std::wstring& updaterDir);  // section "msg", key "ads"
