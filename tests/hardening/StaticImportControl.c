/* The control for the planted DLLs: a program that imports version.dll and
 * winhttp.dll the ordinary way, which the loader looks for beside the
 * program first. Planted beside it, the marking DLLs must leave their marks,
 * or a run of the updater without marks would prove nothing. (The marking
 * DLL exports nothing: Wine stubs the missing functions, which are never
 * called here.) */
#include <windows.h>
#include <winhttp.h>

int main(int argc, char** argv) {
    (void)argv;
    /* Never true: the imports stay without being called. */
    if (argc > 100) return (int)GetFileVersionInfoSizeW(L"", NULL) + (int)WinHttpCheckPlatform();
    return 0;
}
