// The progress and rate texts of a download.
#include <gtest/gtest.h>

#include "net/BytesRate.h"

namespace {

TEST(BytesRate, SizePartUnits) {
  struct Case {
    int64_t total, done;
    const char* text;
  } cases[] = {
      {102400, 5000, "5000/102400 Bytes"},
      {102401, 51200, "50.0/100.0 KB"},
      {10485760, 1048576, "1,024.0/10,240.0 KB"},
      {20971520, 1572864, "1.5/20.0 MB"},
      {1572864000, 1572864000, "1,500.0/1,500.0 MB"},
      {0, 0, "0/0 Bytes"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TBytesRate::ForTotal(c.total).SizePart(c.total, c.done), c.text) << c.total;
}

TEST(BytesRate, NoRateDuringFirstFourChunks) {
  TBytesRate r = TBytesRate::ForTotal(20971520);
  const uint32_t t0 = 100000;
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(r.ProgressTextAt(20971520, 1024 * (i + 1), 1024, t0 + 100 * i),
              r.SizePart(20971520, 1024 * (i + 1)))
        << "chunk " << i;
  // Fifth chunk: 4 chunks of 1 KB counted over 400 ms.
  EXPECT_EQ(r.ProgressTextAt(20971520, 1572864, 1024, t0 + 400), "1.5/20.0 MB   -   10.00 KB/Sec");
}

TEST(BytesRate, RefreshAtMostEveryHalfSecond) {
  TBytesRate r(true, false);
  uint32_t t = 5000;
  for (int i = 0; i < 5; ++i) r.RateTextAt(2048, t += 100);
  const std::string first = r.RateTextAt(2048, t += 100);  // refreshed at the fifth sample
  EXPECT_EQ(first, "20.00");
  // 300 ms later with much bigger chunks: the same text.
  EXPECT_EQ(r.RateTextAt(65536, t += 300), first);
  // Past 500 ms since the refresh: a new rate over the window.
  EXPECT_NE(r.RateTextAt(65536, t += 250), first);
  r.Reset();
  EXPECT_EQ(r.RateTextAt(1024, t += 1000), "");
}

}  // namespace
