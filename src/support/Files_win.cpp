#include "startup/Roles.h"

// Minimal until the file routines land.
void DeleteMySelf(bool, bool) {}
