// The digest a package's file name promises, checked against its bytes.
#pragma once

#include <string>

// True for a digest text of 32 hexadecimal digits: only such a text can be
// compared with the MD5 of what arrived.
bool IsCheckableDigest(const std::string& digest);

// False only when the file name's digest text is 32 hexadecimal digits that
// differ, ignoring case, from downloadMd5; other names cannot be checked.
bool PackageDigestMatches(const std::string& fileName, const std::string& downloadMd5);

// True when url is plain http and fileName carries no checkable digest: nothing
// would notice bytes swapped on the way, so such a package is not fetched.
bool PlainHttpWithoutDigest(const std::string& url, const std::string& fileName);
