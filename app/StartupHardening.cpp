// The process's entry point and OpenSSL's start without a configuration.
#include "app/StartupHardening.h"

#include <windows.h>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

// mingw-w64's start-up code: the C runtime, the constructors, WinMain.
extern "C" int WinMainCRTStartup(void);

// The executable's entry (cmake/SystemDlls.cmake), before the C runtime and
// before any constructor. From here on LoadLibrary by name, which is how the
// delay-loaded imports are loaded, looks in System32 only: not in the
// executable's folder, the current folder or PATH. An explicit full path
// still loads that file. Windows 8 and later have the call, so a failure
// means a process that cannot be trusted to load the right DLLs: it ends.
extern "C" int AutoupdateEntry(void) {
    if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        ::ExitProcess(ERROR_DLL_INIT_FAILED);
    }
    return WinMainCRTStartup();
}

bool StartTlsWithoutConfiguration() {
    // OpenSSL runs its configuration step once per process: done here
    // without the file, later requests (libcurl's, or SSL_CTX_new's) find
    // it done. libcurl is built not to ask as well (scripts/build-deps.sh).
    return OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
}
