#include "startup/Roles.h"

// Minimal until the update cycle lands.
void TestMode(bool) {}
