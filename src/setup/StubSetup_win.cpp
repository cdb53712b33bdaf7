#include <windows.h>

#include "startup/Roles.h"

// Minimal until the setup flow lands: the temp folder is named, the flow does nothing.
std::string TempSetupFolder() { return {}; }
void StartSetup() {}
