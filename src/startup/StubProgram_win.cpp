// The Win32 program entry of melvox-stub.exe.
#include <windows.h>

#include <cstdlib>

#include "startup/Stub.h"

// An uncaught exception ends the stub without the runtime's verbose handler, which
// would link in the whole C++ name demangler (tens of kilobytes) to print one message
// that a GUI program has no console for.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return StubMain(); }
