/*
 * Tests the freshness checks of a signed description. It reads and writes UTC times, refuses an
 * expired description or a serial lower than the one kept, and chooses which serial to keep. It
 * also turns the publisher's expiry option into a time and splits a list of public keys for
 * rotation. Times are whole seconds in int64_t, and TFreshness is filled in the order expiry text,
 * serial text, now, kept serial.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent/Freshness.h"
#include "support/Digest.h"

namespace {

// Parses a time the test writes itself. A failure marks the test failed rather than going on
// silently with zero.
int64_t Utc(const char* text) {
  int64_t s = 0;
  EXPECT_TRUE(ParseUtcTime(text, s)) << text;
  return s;
}

TEST(Freshness, UtcTimes) {
  const struct {
    const char* text;
    bool ok;
    const char* back;  // UtcTimeText of what was read
  } cases[] = {
      {"2027-01-31T00:00:00Z", true, "2027-01-31T00:00:00Z"},
      {" 2027-01-31T12:34Z ", true, "2027-01-31T12:34:00Z"},
      {"2027-01-31", true, "2027-01-31T00:00:00Z"},
      {"2028-02-29T23:59:59Z", true, "2028-02-29T23:59:59Z"},
      {"2027-02-29T00:00:00Z", false, ""},       // no such day
      {"2027-01-31T00:00:00+02:00", false, ""},  // offsets are not written by us: refused, not guessed
      {"2027-01-31T00:00:00", false, ""},        // local time: which one?
      {"2027-13-01T00:00:00Z", false, ""},
      {"2027-01-31T24:00:00Z", false, ""},
      {"31.01.2027", false, ""},
      {"", false, ""},
  };
  // A time that is read is written back in full, with seconds and a Z, so the shorter inputs show
  // what they were filled out to.
  for (const auto& c : cases) {
    int64_t s = 0;
    EXPECT_EQ(ParseUtcTime(c.text, s), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(UtcTimeText(s), c.back) << c.text;
  }
}

TEST(Freshness, RefusesExpiredAndLowerSerials) {
  const int64_t now = Utc("2027-01-15T00:00:00Z");
  const struct {
    const char* name;
    TFreshness f;
    // An expiry equal to now already counts as expired. A serial equal to the kept one is accepted
    // and a lower one refused. The kept serial is the higher valid one: it survives a damaged or
    // replayed serial, and it moves up even when the expiry fails.
    const char* problem;  // a part of the reason; empty: accepted
    uint64_t keep;
  } cases[] = {
      {"no keys: as before", {"", "", now, 7}, "", 7},
      {"not expired", {"2027-01-31T00:00:00Z", "", now, 0}, "", 0},
      {"expired", {"2027-01-01T00:00:00Z", "", now, 0}, "expired on 2027-01-01T00:00:00Z", 0},
      {"expires this very second", {"2027-01-15T00:00:00Z", "", now, 0}, "expired", 0},
      {"damaged expiry", {"next month", "", now, 0}, "is no UTC time", 0},
      {"first serial", {"", "5", now, 0}, "", 5},
      {"higher serial", {"", "20270115000000", now, 5}, "", 20270115000000ull},
      {"same serial fetched again", {"", "5", now, 5}, "", 5},
      {"lower serial replayed", {"", "4", now, 5}, "Serial 4 is lower than 5", 5},
      {"damaged serial", {"", "-1", now, 5}, "is no number", 5},
      {"serial past 19 digits", {"", "99999999999999999999", now, 0}, "is no number", 0},
      {"expired wins over a good serial", {"2027-01-01", "9", now, 5}, "expired", 9},
  };
  for (const auto& c : cases) {
    const std::string why = FreshnessProblem(c.f);
    // Only a part of the reason must appear, so the wording around it may change.
    if (*c.problem) EXPECT_NE(why.find(c.problem), std::string::npos) << c.name << ": " << why;
    else EXPECT_EQ(why, "") << c.name;
    EXPECT_EQ(SerialToKeep(c.f), c.keep) << c.name;
  }
}

TEST(Freshness, PublisherOptions) {
  const int64_t now = Utc("2027-01-15T10:00:00Z");
  const struct {
    const char* option;
    bool ok;
    const char* expires;
  } cases[] = {
      {"30d", true, "2027-02-14T10:00:00Z"}, {"12h", true, "2027-01-15T22:00:00Z"},
      {"90m", true, "2027-01-15T11:30:00Z"}, {"2027-03-01T00:00:00Z", true, "2027-03-01T00:00:00Z"},
      {"2027-01-01T00:00:00Z", false, ""},  // already past: every agent would refuse it
      {"0d", false, ""},  {"30", false, ""}, {"30w", false, ""}, {"d", false, ""}, {"-3d", false, ""},
  };
  for (const auto& c : cases) {
    int64_t e = 0;
    // A count with d, h or m is added to now, so 30d is 30 × 86400 seconds later. An absolute time
    // is taken as given but must lie after now. A zero, negative, bare or unknown-unit count is
    // refused.
    EXPECT_EQ(ExpiresFromOption(c.option, now, e), c.ok) << c.option;
    if (c.ok) EXPECT_EQ(UtcTimeText(e), c.expires) << c.option;
  }
  // The serial is the UTC time's digits, year to second, read as one number, so a later second
  // gives a larger serial, as the next line checks.
  EXPECT_EQ(SerialOfTime(now), 20270115100000ull);
  EXPECT_LT(SerialOfTime(now), SerialOfTime(now + 1));
}

TEST(Freshness, KeyListsForRotation) {
  const std::string a = "P256:" + std::string(128, 'a'), b = "P256:" + std::string(128, 'b');
  EXPECT_EQ(PublicKeyList(a), std::vector<std::string>{a});
  // Entries are split at commas, blanks around them are trimmed, and empty entries are dropped.
  EXPECT_EQ(PublicKeyList(" " + a + " , " + b + ","), (std::vector<std::string>{a, b}));
  EXPECT_TRUE(PublicKeyList("").empty());
  std::string why;
  // One damaged entry in the key list makes verification fail as a whole.
  EXPECT_FALSE(VerifySignedText(a + ",garbage", "x", std::string(128, '1'), why));
}

}  // namespace
