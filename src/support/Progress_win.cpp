#include "support/Progress.h"

#include "support/MessagePump.h"

namespace {
void Handle(TProgBar& bar, int kind, int64_t v1, int64_t v2, const std::string& text) {
  if (bar.handler.proc) bar.handler.proc(bar.handler.self, bar, kind, v1, v2, text);
}
}  // namespace

// After each event only the messages that wait, when they are due: a pause per event
// cost a download on a fast link more than its reads.
void TProgBar::Start(int64_t position, int64_t maximum) {
  Handle(*this, kProgStart, position, maximum, "");
  if (sink_) sink_(0, 0, maximum, position, 1, nullptr);
  YieldIfDue();
}

void TProgBar::Progress(const std::string& text) {
  Handle(*this, kProgProgress, 0, 0, text);
  if (sink_) sink_(1, 0, 0, 0, 0, const_cast<char*>(text.c_str()));
  YieldIfDue();
}

void TProgBar::Finish() {
  Handle(*this, kProgFinish, 0, 0, "");
  if (sink_) sink_(0, 0, 0, 0, 1, nullptr);
  YieldIfDue();
}

void TProgBar::AnnounceFile(const std::string& name) {
  Handle(*this, kProgFileName, 0, 0, name);
  YieldIfDue();
}
