/*
 * Turns download chunks into progress text. Chunk arrival times and sizes are kept in two
 * five-slot sliding windows, which give a throughput text in KB/s that is joined to a done/total
 * size text. The rate is recomputed only once the oldest slot holds a tick, after five chunks, and
 * at most once per 500 ms; otherwise the last rate text is returned.
 */
#include "net/BytesRate.h"

#include <cstdio>

#include "support/Utils.h"

namespace {
template <typename T>
void Push(T (&window)[5], T sample) {
  // The oldest sample drops out and the newest always lands in the last slot.
  for (int i = 0; i + 1 < 5; ++i) window[i] = window[i + 1];
  window[4] = sample;
}
}  // namespace

void TBytesRate::Reset() {
  for (int i = 0; i < kWindow; ++i) {
    ticks_[i] = 0;
    bytes_[i] = 0;
  }
  rate_.clear();
  lastRefresh_ = 0;
}

uint32_t TBytesRate::NowTicks() { return static_cast<uint32_t>(MonotonicMs()); }

std::string TBytesRate::RateTextAt(int32_t chunkBytes, uint32_t nowMs) {
  Push(ticks_, nowMs);
  // Unsigned subtraction keeps the span right across a tick-count wrap.
  const uint32_t span = nowMs - ticks_[0];
  Push(bytes_, chunkBytes);
  // The oldest chunk arrived before the span began, so it is not counted.
  int64_t bytes = 0;
  // Ticks 100, 200, 300, 400, 500 with 1000 bytes each give a span of 400 ms and 4000 bytes, about
  // 9.77 KB/s.
  for (int i = 1; i < kWindow; ++i) bytes += bytes_[i];
  // lastRefresh_ starts at 0, so the first refresh also needs nowMs above 500.
  if (ticks_[0] != 0 && span != 0 && nowMs - lastRefresh_ > 500) {
    lastRefresh_ = nowMs;
    const double kbPerSec = static_cast<double>(bytes) / (span / 1000.0) / 1024.0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", kbPerSec);
    rate_ = buf;
  }
  return rate_;
}

std::string TBytesRate::SizePart(int64_t totalBytes, int64_t doneBytes) const {
  char buf[128];
  // MB takes precedence when both flags are set.
  if (useMB_ || useKB_) {
    const int64_t unit = useMB_ ? kMega : kKilo;
    std::snprintf(buf, sizeof buf, "%s/%s %s", SizeText(doneBytes, unit, 1, true).c_str(),
                  SizeText(totalBytes, unit, 1, true).c_str(), useMB_ ? "MB" : "KB");
  } else {
    // Below the KB threshold the counts are shown as plain bytes.
    std::snprintf(buf, sizeof buf, "%lld/%lld Bytes", static_cast<long long>(doneBytes),
                  static_cast<long long>(totalBytes));
  }
  return buf;
}

std::string TBytesRate::ProgressTextAt(int64_t totalBytes, int64_t doneBytes, int32_t chunkBytes,
                                       uint32_t nowMs) {
  std::string text = SizePart(totalBytes, doneBytes);
  const std::string rate = RateTextAt(chunkBytes, nowMs);
  // The rate part is appended only once a rate text exists.
  if (!rate.empty()) text += "   -   " + rate + " KB/Sec";
  return text;
}
