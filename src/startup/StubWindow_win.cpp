#include "startup/Roles.h"

// Minimal until the main window lands.
namespace StubWin {
void WinMain() {}
}  // namespace StubWin
