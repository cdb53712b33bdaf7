// The main window's bars as a progress sink: DriveProgressBars moves the transfer and
// activity bars, and the process-wide reporter (support/Progress.h) drives them.
#pragma once
#include <windows.h>

#include <cstdint>

#include "support/Progress.h"

// The process-wide reporter, created with DriveProgressBars on first use.
TProgBar& GetProgressReporter();

// Event 0: the transfer bar gets range 0..maximum (its range message carries 16 bits,
// so the maximum counts modulo 65536), the position and the step; the activity bar
// 0..5 at 0. Event 1: the transfer bar steps, the activity bar moves to its next of six
// positions. Does nothing while the main window has no bars.
void DriveProgressBars(int event, intptr_t ignored, int64_t maximum, int64_t position, int step,
                       void* text);

// The two bar controls of the main window, which DriveProgressBars moves through the
// window's hook.
struct TMainBars {
  HWND transfer = nullptr;
  HWND activity = nullptr;
  int activityPos = 0;  // of six

  void Move(int event, int64_t maximum, int64_t position, int step);
};
