// The user agent of the update check and of package downloads.
#pragma once

#include <string>

// Product name and edition without a separator, a space, then the version.
std::string UpdateUserAgent(const std::string& version);
