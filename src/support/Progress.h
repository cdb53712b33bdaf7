// The progress procedure type shared by file writes, tree deletions and the bars, and
// the reporter that a transfer drives: TProgBar forwards its start, progress and finish
// to up to two sinks and keeps the windows alive around each event.
#pragma once
#include <cstdint>
#include <string>

// event 0 sets up (maximum, position, step), event 1 advances. text: the reporter's C
// string for its events; for file writes and tree deletions a pointer to a bool cancel
// flag that the procedure may set.
using TProgressProc = void (*)(int event, intptr_t ignored, int64_t maximum, int64_t position,
                               int step, void* text);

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
  ~TProgBar() { Finish(); }
  TProgBar(const TProgBar&) = delete;
  TProgBar& operator=(const TProgBar&) = delete;

  void Start(int64_t position, int64_t maximum);
  void Progress(const std::string& text);
  void Finish();
  void AnnounceFile(const std::string& name);

  TProgressHandler handler;

private:
  TProgressProc sink_;
};
