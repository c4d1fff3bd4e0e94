// The public keys every package must be signed with, fixed when the program
// is built (the setting AUTOUPDATE_PACKAGE_KEYS). An empty list: packages are
// installed without a signature check, as before signatures existed.
#pragma once

#include <vector>

#include "crypto/Ed25519.h"

// Defined in a translation unit generated from the setting
// (cmake/PackageKeys.cmake), so that a test build can link the same libraries
// with keys of its own.
std::vector<Ed25519PublicKey> BuiltInPackageKeys();
