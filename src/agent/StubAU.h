// The update agent's cycle on the X_ copy's timer.
#pragma once

// Whether this build carries the update cycle; until it does, the X_ copy says so and
// ends at once with NotBuilt instead of idling until someone closes it.
bool AgentCycleBuilt();
