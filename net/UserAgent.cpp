/*
 * Takes name and edition from the build configuration, only the version from the caller.
 */
#include "net/UserAgent.h"

#include "BuildConfig.h"

std::string UpdateUserAgent(const std::string& version) {
    return std::string(build_config::kProductName) + build_config::kEditionId + " " + version;
}
