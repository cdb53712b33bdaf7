#include "agent/StubAU.h"

bool AgentCycleBuilt() { return false; }
