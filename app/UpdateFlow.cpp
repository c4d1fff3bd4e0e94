#include "app/UpdateFlow.h"

DWORD WINAPI UpdateFlowThreadProc(LPVOID) { return 0; }
