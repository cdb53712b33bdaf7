// The Win32 program entry of melvox-stub.exe.
#include <windows.h>

#include "startup/Stub.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return StubMain(); }
