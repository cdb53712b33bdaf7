/*
 * Builds the process-wide reporter around DriveProgressBars, which forwards each event to
 * MoveMainBars, dropping its id and text arguments; TMainBars::Move turns event 0 into the bars'
 * range, position and step, and event 1 into one step of each bar.
 */
#include <windows.h>
#include <commctrl.h>

#include "ui/MainWindowParts.h"
#include "ui/VnProgBar.h"

TProgBar& GetProgressReporter() {
  // Lives to the end of the process; never destroyed, so its Finish never runs late
  // against a window that is gone.
  static TProgBar* reporter = new TProgBar(DriveProgressBars);
  return *reporter;
}

void DriveProgressBars(int event, intptr_t, int64_t maximum, int64_t position, int step, void*) {
  MoveMainBars(event, maximum, position, step);
}

void TMainBars::Move(int event, int64_t maximum, int64_t position, int step) {
  if (event == 0) {
    if (transfer) {
      // Only the low 16 bits of maximum reach the bar, so a maximum of 70000 sets the range to
      // 0..4464.
      SendMessageA(transfer, PBM_SETRANGE, 0, MAKELPARAM(0, static_cast<WORD>(maximum & 0xFFFF)));
      SendMessageA(transfer, PBM_SETPOS, static_cast<WPARAM>(position), 0);
      SendMessageA(transfer, PBM_SETSTEP, static_cast<WPARAM>(step), 0);
    }
    if (activity) {
      SendMessageA(activity, PBM_SETRANGE, 0, MAKELPARAM(0, 5));
      SendMessageA(activity, PBM_SETPOS, 0, 0);
      SendMessageA(activity, PBM_SETSTEP, 1, 0);
    }
  } else if (event == 1) {
    if (transfer) SendMessageA(transfer, PBM_STEPIT, 0, 0);
    // Wraps from 5 back to 0, and advances even when the activity control is null.
    if (++activityPos > 5) activityPos = 0;
    if (activity) SendMessageA(activity, PBM_SETPOS, static_cast<WPARAM>(activityPos), 0);
  }
}
