// The progress text of a download: "12,345.6/20,480.0 KB   -   310.25 KB/Sec". The rate
// is taken over the last five chunks, never during the first four (a burst of small
// reads would make it jump) and refreshed at most twice a second.
#pragma once
#include <cstdint>
#include <string>

constexpr int64_t kKilobyteTextAbove = 102400;    // larger totals are shown in KB
constexpr int64_t kMegabyteTextAbove = 10485760;  // and these in MB

class TBytesRate {
public:
  TBytesRate(bool useKilobytes, bool useMegabytes) : useKB_(useKilobytes), useMB_(useMegabytes) {
    Reset();
  }
  // The units a download of that total is shown in.
  static TBytesRate ForTotal(int64_t totalBytes) {
    return TBytesRate(totalBytes > kKilobyteTextAbove, totalBytes > kMegabyteTextAbove);
  }
  void Reset();
  // Adds a chunk; the rate in KB/s with two decimals, the previous rate between
  // refreshes, empty before five chunks. nowMs is a millisecond tick count.
  std::string RateText(int32_t chunkBytes) { return RateTextAt(chunkBytes, NowTicks()); }
  std::string RateTextAt(int32_t chunkBytes, uint32_t nowMs);
  // "done/total unit", then "   -   rate KB/Sec" once a rate is known.
  std::string ProgressText(int64_t totalBytes, int64_t doneBytes, int32_t chunkBytes) {
    return ProgressTextAt(totalBytes, doneBytes, chunkBytes, NowTicks());
  }
  std::string ProgressTextAt(int64_t totalBytes, int64_t doneBytes, int32_t chunkBytes,
                             uint32_t nowMs);
  // The size part alone.
  std::string SizePart(int64_t totalBytes, int64_t doneBytes) const;

  static uint32_t NowTicks();

private:
  static constexpr int kWindow = 5;
  uint32_t ticks_[kWindow];
  int32_t bytes_[kWindow];
  bool useKB_, useMB_;
  std::string rate_;
  uint32_t lastRefresh_;
};
