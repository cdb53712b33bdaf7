// The progress procedure type shared by file writes, tree deletions and the bars.
#pragma once
#include <cstdint>

// event 0 sets up (maximum, position, step), event 1 advances. text: the reporter's C
// string for its events; for file writes and tree deletions a pointer to a bool cancel
// flag that the procedure may set.
using TProgressProc = void (*)(int event, intptr_t ignored, int64_t maximum, int64_t position,
                               int step, void* text);
