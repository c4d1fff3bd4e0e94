#include "service/PackageNames.h"

bool PackageFileName(const std::string& url, std::string& fileName) {
    const size_t slash = url.rfind('/');
    if (slash == std::string::npos) return false;
    fileName = url.substr(slash + 1);
    return true;
}

bool SplitPackageFileName(const std::string& fileName, std::string& name, std::string& digest) {
    const size_t underscore = fileName.find('_');
    const size_t zip = fileName.find(".zip");
    if (underscore == std::string::npos || zip == std::string::npos) return false;
    name = fileName.substr(0, underscore);
    // A ".zip" before the "_" leaves no end mark for the digest: it runs to the end.
    digest = zip > underscore ? fileName.substr(underscore + 1, zip - underscore - 1)
                              : fileName.substr(underscore + 1);
    return true;
}

void SelectFromLedger(const std::string& sections, const std::vector<LedgerEntry>& entries,
                      std::vector<std::string>& packages) {
    size_t start = 0;
    for (;;) {
        const size_t end = sections.find(';', start);
        const std::string item = sections.substr(start, end == std::string::npos ? std::string::npos : end - start);

        std::string fileName;
        if (PackageFileName(item, fileName)) {
            // Only the first entry whose name occurs in the file name decides.
            bool installed = false;
            for (const LedgerEntry& entry : entries) {
                if (fileName.find(entry.name) == std::string::npos) continue;
                installed = fileName.find(entry.md5) != std::string::npos;
                break;
            }
            if (!installed) packages.push_back(item);
        }

        if (end == std::string::npos) break;
        start = end + 1;
    }
}
