// The only ways the program waits: the one thread keeps its windows alive by draining
// its message queue while it waits.
#pragma once
#include <cstdint>

// Dispatches every waiting message of the thread, then sleeps ms. A quit message is
// left for the loop that owns it.
void YieldX(unsigned ms);
// Waits at least durationMs while dispatching messages every stepMs (0: a tenth of
// the duration, 1 to 25 ms). Dispatches at least once.
void Delay(unsigned stepMs, int64_t durationMs);
