#include <gtest/gtest.h>

#include <set>
#include <string>

#include "agent/Freshness.h"
#include "agent/ProbeRules.h"

namespace {

constexpr int64_t kDay = 86400;

TEST(ProbeRules, SpreadWindowAndOffsets) {
  EXPECT_EQ(SpreadWindow(0), 0);
  EXPECT_EQ(SpreadWindow(-1), 0);
  EXPECT_EQ(SpreadWindow(3600), 900);
  EXPECT_EQ(SpreadWindow(kDay), 6 * 3600);
  EXPECT_EQ(SpreadWindow(7 * kDay), 6 * 3600);  // capped
  // Offsets lie in the window and differ between installations and between due times.
  std::set<int64_t> seen;
  for (uint32_t seed = 1; seed <= 1000; ++seed) {
    const int64_t o = SpreadOffset(seed, 1000000, kDay);
    EXPECT_GE(o, 0);
    EXPECT_LT(o, SpreadWindow(kDay));
    seen.insert(o / 600);  // ten-minute bins
  }
  EXPECT_GT(seen.size(), 30u);  // 36 bins: spread over the whole window, not a lump
  EXPECT_NE(SpreadOffset(7, 1000000, kDay), SpreadOffset(7, 1000000 + kDay, kDay));  // another day's start
  EXPECT_EQ(SpreadOffset(7, 1000000, kDay), SpreadOffset(7, 1000000, kDay));
  EXPECT_EQ(SpreadOffset(0, 1000000, kDay), 0);  // no seed drawn yet
}

TEST(ProbeRules, ProbeDueSpread) {
  const int64_t now = 50 * kDay;
  const uint32_t seed = 12345;
  const int64_t start = now - 60;  // started a minute ago
  TProbeState base{true, false, false, kDay, now - 2 * kDay, now};  // overdue: the machine was off
  const int64_t at = SpreadProbeAt(base, {seed, start, 0});
  ASSERT_GT(at, now);  // this seed waits: the cases below rely on it
  const struct {
    const char* name;
    TProbeState s;
    TProbeSpread sp;
    int due;
  } cases[] = {
      {"overdue at start: waits for its offset", base, {seed, start, 0}, 0},
      {"after its offset", {true, false, false, kDay, now - 2 * kDay, at}, {seed, start, 0}, 1},
      {"never probed: at once", {true, false, false, kDay, 0, now}, {seed, start, 0}, 1},
      {"no seed: as before", base, {0, start, 0}, 1},
      {"forced: at once", {true, true, false, kDay, now - 2 * kDay, now}, {seed, start, 0}, 1},
      {"test mode: not spread", {true, false, true, kDay, now - 10, now}, {seed, start, 0}, 1},
      {"interval 0: once, not spread", {true, false, false, 0, now - 2 * kDay, now}, {seed, start, 0}, 2},
      {"interval -1: never", {true, false, false, -1, now - 2 * kDay, now}, {seed, start, 0}, 0},
      {"not due at all", {true, false, false, kDay, now - 10, now}, {seed, start, 0}, 0},
      {"Retry-After pending", {true, false, false, kDay, 0, now}, {seed, start, now + 30}, 0},
      {"Retry-After passed", {true, false, false, kDay, 0, now}, {seed, start, now}, 1},
      {"Retry-After beyond a day: not ours", {true, false, false, kDay, 0, now}, {seed, start, now + 2 * kDay}, 1},
      {"forced despite Retry-After", {true, true, false, kDay, 0, now}, {seed, start, now + 30}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ProbeDueSpread(c.s, c.sp), c.due) << c.name;
  // A machine left on probes on the interval after its spread start: no drift from day to day.
  TProbeState on{true, false, false, kDay, now, now + kDay};
  EXPECT_EQ(SpreadProbeAt(on, {seed, now - kDay, 0}), now + kDay);
  // Started after the interval had passed: the offset after the start decides.
  EXPECT_EQ(SpreadProbeAt(base, {seed, start, 0}), start + SpreadOffset(seed, start, kDay));
  // Started before it: the interval keeps yesterday's phase (no drift to the window's end).
  TProbeState early{true, false, false, kDay, now - kDay + 3600, now};
  EXPECT_EQ(SpreadProbeAt(early, {seed, start, 0}), now + 3600);
}

TEST(ProbeRules, RetryAfter) {
  int64_t now = 0;
  ASSERT_TRUE(ParseUtcTime("2026-10-21T07:00:00Z", now));
  const struct {
    const char* value;
    bool ok;
    int64_t seconds;
  } cases[] = {
      {"120", true, 120},
      {" 0 ", true, 0},
      {"86401", true, kDay},                   // capped at one day
      {"99999999999999999999999", true, kDay},  // no overflow
      {"Wed, 21 Oct 2026 07:28:00 GMT", true, 28 * 60},
      {"Wed, 21 Oct 2026 06:00:00 GMT", true, 0},  // already past
      {"Fri, 30 Oct 2026 07:00:00 GMT", true, kDay},
      {"-5", false, 0},
      {"soon", false, 0},
      {"Wed, 21 Oct 2026 07:28:00 CET", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    int64_t s = -1;
    EXPECT_EQ(RetryAfterSeconds(c.value, now, s), c.ok) << c.value;
    if (c.ok) EXPECT_EQ(s, c.seconds) << c.value;
  }
  EXPECT_TRUE(IsPostponingStatus(503));
  EXPECT_TRUE(IsPostponingStatus(429));
  EXPECT_FALSE(IsPostponingStatus(500));
}

TEST(ProbeRules, ConditionalHeaders) {
  const struct {
    TValidators v;
    const char* headers;
  } cases[] = {
      {{"\"5f1-abc\"", "Sun, 13 Dec 2026 10:00:00 GMT"},
       "If-None-Match: \"5f1-abc\"\r\nIf-Modified-Since: Sun, 13 Dec 2026 10:00:00 GMT\r\n"},
      {{"W/\"x\"", ""}, "If-None-Match: W/\"x\"\r\n"},
      {{"", ""}, ""},
      // A validator that would add a header of the server's choosing is dropped.
      {{"\"a\"\r\nX-Evil: 1", "Sun, 13 Dec 2026 10:00:00 GMT"}, "If-Modified-Since: Sun, 13 Dec 2026 10:00:00 GMT\r\n"},
      {{std::string(201, 'a'), ""}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ConditionalRequestHeaders(c.v), c.headers) << c.v.etag;
}

}  // namespace
