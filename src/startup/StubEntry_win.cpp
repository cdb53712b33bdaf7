/*
 * Win32 entry point; the process exit code is StubMain's result.
 */
#include <windows.h>

#include "startup/Stub.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return StubMain(); }
