/* A DLL that, once loaded, leaves a mark: an empty file beside itself,
 * named after its own file in lower case with ".loaded" appended. The tests
 * plant copies of it under the names of system DLLs in folders the updater
 * must never load code from; it exports nothing, so a process that did load
 * it fails as soon as it calls into it, but the mark is made first. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved) {
    (void)lpReserved;
    if (dwReason == DLL_PROCESS_ATTACH) {
        WCHAR path[MAX_PATH + 16];
        DWORD n = GetModuleFileNameW(hInstance, path, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            /* The loader names the module as the importer spelled it
             * (VERSION.dll): the mark's name is lower case whatever the
             * spelling, on a case-sensitive file system too. By hand, not
             * with CharLowerW: the DLL imports kernel32 only, as it is
             * planted under user32's name too. */
            DWORD i = n;
            while (i > 0 && path[i - 1] != L'\\') --i;
            for (; i < n; ++i) {
                if (path[i] >= L'A' && path[i] <= L'Z') path[i] = (WCHAR)(path[i] - L'A' + L'a');
            }
            lstrcatW(path, L".loaded");
            HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
    }
    return TRUE;
}
