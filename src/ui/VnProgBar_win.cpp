#include <windows.h>
#include <commctrl.h>

#include "ui/MainWindowParts.h"
#include "ui/VnMsgBox.h"
#include "ui/VnProgBar.h"

namespace {
int g_activity = 0;

// A delay the caller asked for; else only the messages that wait, when they are due (a
// sleep per event cost a download on a fast link more than its reads).
void Wait(int ms) {
  if (ms > 0) Delay(0, ms);
  else YieldIfDue();
}

void Handle(TProgBar& bar, int kind, int64_t v1, int64_t v2, const std::string& text) {
  if (bar.handler.proc) bar.handler.proc(bar.handler.self, bar, kind, v1, v2, text);
}
}  // namespace

void TProgBar::Start(int64_t position, int64_t maximum) {
  Wait(startPreDelay);
  Handle(*this, kProgStart, position, maximum, "");
  if (sink_) sink_(0, 0, maximum, position, 1, nullptr);
  Wait(startPostDelay);
}

void TProgBar::Progress(const std::string& text) {
  Wait(progressPreDelay);
  Handle(*this, kProgProgress, 0, 0, text);
  if (sink_) sink_(1, 0, 0, 0, 0, const_cast<char*>(text.c_str()));
  Wait(progressPostDelay);
}

void TProgBar::Finish(int waitBeforeMs, int waitAfterMs) {
  Wait(waitBeforeMs);
  Wait(finishPreDelay);
  Handle(*this, kProgFinish, 0, 0, "");
  if (sink_) sink_(0, 0, 0, 0, 1, nullptr);
  Wait(finishPostDelay);
  Wait(waitAfterMs);
}

void TProgBar::AnnounceFile(const std::string& name) {
  Handle(*this, kProgFileName, 0, 0, name);
  Wait(0);
}

TProgBar& GetProgressReporter() {
  // Lives to the end of the process; never destroyed, so its Finish never runs late
  // against a window that is gone.
  static TProgBar* reporter = new TProgBar(DriveProgressBars);
  return *reporter;
}

void DriveProgressBars(int event, intptr_t, int64_t maximum, int64_t position, int step, void*) {
  HWND transfer = TransferBar();
  HWND activity = ActivityBar();
  if (event == 0) {
    if (transfer) {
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
    if (++g_activity > 5) g_activity = 0;
    if (activity) SendMessageA(activity, PBM_SETPOS, static_cast<WPARAM>(g_activity), 0);
  }
}
