// The trust store of every TLS peer, fixed by the build (AUTOUPDATE_CA_FILE):
// the name of a PEM bundle beside the executable, or empty for the Windows
// certificate store. Defined in a translation unit generated from the
// setting, so that a test build can link the same libraries with the
// release's choice, the Windows store.
#pragma once

const char* TrustBundleName();
