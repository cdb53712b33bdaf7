// Progress reporting: TProgBar forwards a transfer's start, progress and finish to up to
// two sinks and keeps the windows alive around each event; DriveProgressBars is the sink
// that moves the main window's transfer and activity bars.
#pragma once
#include <cstdint>
#include <string>

#include "support/Progress.h"

// Kinds passed to an event handler.
enum TProgressEvent : int { kProgStart = 1, kProgProgress = 2, kProgFinish = 3, kProgFileName = 5 };

class TProgBar;
// An event handler: receives (reporter, kind, first value, second value, text).
struct TProgressHandler {
  void (*proc)(void* self, TProgBar& sender, int kind, int64_t v1, int64_t v2,
               const std::string& text) = nullptr;
  void* self = nullptr;
};

class TProgBar {
public:
  explicit TProgBar(TProgressProc sink) : sink_(sink) {}
  ~TProgBar() { Finish(0, 0); }
  TProgBar(const TProgBar&) = delete;
  TProgBar& operator=(const TProgBar&) = delete;

  void Start(int64_t position, int64_t maximum);
  void Progress(const std::string& text);
  void Finish(int waitBeforeMs, int waitAfterMs);
  void AnnounceFile(const std::string& name);

  TProgressHandler handler;
  int startPreDelay = 0, startPostDelay = 0;
  int progressPreDelay = 0, progressPostDelay = 0;
  int finishPreDelay = 0, finishPostDelay = 0;
  bool cancelRequested = false;

private:
  TProgressProc sink_;
};

// The process-wide reporter, created with DriveProgressBars on first use.
TProgBar& GetProgressReporter();

// Event 0: the transfer bar gets range 0..maximum (its range message carries 16 bits,
// so the maximum counts modulo 65536), the position and the step; the activity bar
// 0..5 at 0. Event 1: the transfer bar steps, the activity bar moves to its next of six
// positions. Does nothing while the main window has no bars.
void DriveProgressBars(int event, intptr_t ignored, int64_t maximum, int64_t position, int step,
                       void* text);
