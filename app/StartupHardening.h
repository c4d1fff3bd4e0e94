// What the process trusts and loads comes only from the build and from
// Windows: nothing planted beside the executable, in a folder it names or in
// its environment changes it.
#pragma once

// Starts OpenSSL without reading any configuration file: neither the one
// OPENSSL_CONF names nor one under the folder compiled into the library.
// Called before libcurl starts OpenSSL; whatever asks for the configuration
// later is answered that it has been dealt with. False if OpenSSL could
// not start (no transfer can work then).
bool StartTlsWithoutConfiguration();
