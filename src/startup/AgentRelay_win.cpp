#include "startup/Roles.h"

// Minimal until the agent relay lands: the plain agent starts no copy yet.
void CreateAndRun_X_Exe() {}
void HandleParamOK(bool) {}
