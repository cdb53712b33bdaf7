/*
 * Checks the pure decisions of the update agent and its startup relay. These cover local time to
 * seconds, when a probe, re-ask or retry of a failed update is due, and whether a downloaded size
 * is close enough. They also cover when test-mode values apply, the result code an update offer
 * earns, and the program name put into texts. Further tests check which values another program may
 * set, plus the texts, command lines and ordered window posts the relay builds. Each test runs a
 * table of inputs against expected results, streaming the case into any failure. Several cases
 * feed int64 extremes to show that time and size arithmetic refuses rather than wrapping into a
 * due or passing result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "agent/AgentValues.h"
#include "agent/StubAU.h"
#include "startup/StubRelay.h"

namespace {

// The largest int64, used as a hostile time, interval or size so that a subtraction or addition
// that wrapped would show up as a wrong result.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(StubAURules, NowSecondsOfALocalTime) {
  const struct {
    TDateTime t;
    int ms;
    int64_t seconds;
  } cases[] = {
      {{1899, 12, 30, 0, 0, 0}, 0, 0},
      {{1899, 12, 30, 0, 0, 0}, 499, 0},
      {{1899, 12, 30, 0, 0, 0}, 500, 1},       // rounded to the nearest second
      {{2000, 1, 1, 0, 0, 0}, 0, 36526LL * 86400},
      {{2026, 12, 6, 23, 59, 59}, 999, 46363LL * 86400},  // rounds into the next day
  };
  for (const auto& c : cases)
    EXPECT_EQ(SecondsOfLocalTime(c.t, c.ms), c.seconds) << c.t.year << "-" << c.ms;
}

// Results here are 0 for not due, 1 for due and 2 for the once-only probe of interval 0. A probe
// is due once now minus last reaches the interval: 3600 seconds after last is due, 3599 is not.
// Forcing wins over a disabled agent and over -1, and with interval 0 it yields 1 rather than 2.
// Test mode replaces the interval with 5 seconds, so 86400 fires after 5. In test mode, -1 and 0
// keep their meaning.
TEST(StubAURules, ProbeDue) {
  const int64_t now = 1000000;
  const struct {
    const char* name;
    TProbeState s;
    int due;
  } cases[] = {
      {"fresh agent (last 0)", {true, false, false, 3600, 0, now}, 1},
      {"interval not passed", {true, false, false, 3600, now - 3599, now}, 0},
      {"interval just passed", {true, false, false, 3600, now - 3600, now}, 1},
      {"interval 0: once", {true, false, false, 0, 0, now}, 2},
      {"interval -1: never timed", {true, false, false, -1, 0, now}, 0},
      {"probing disabled", {false, false, false, 3600, 0, now}, 0},
      {"forced while disabled", {false, true, false, 3600, now, now}, 1},
      {"forced beats -1", {true, true, false, -1, now, now}, 1},
      {"forced with interval 0 is not once-only", {true, true, false, 0, 0, now}, 1},
      {"test mode: every 5 s", {true, false, true, 86400, now - 5, now}, 1},
      {"test mode: not yet", {true, false, true, 86400, now - 4, now}, 0},
      {"test mode keeps -1", {true, false, true, -1, 0, now}, 0},
      {"test mode keeps once-only", {true, false, true, 0, 0, now}, 2},
      {"hostile last does not wrap", {true, false, false, 3600, kMax, now}, 0},
      {"hostile interval does not wrap", {true, false, false, kMax, 10, now}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ProbeDue(c.s), c.due) << c.name;
}

// Due only when now is strictly more than interval seconds after last: with last 50 and interval
// 50, now 100 is not due and 101 is. An interval of 0 or below never re-asks. Extreme values of
// last or of now with interval stay not due.
TEST(StubAURules, ReAskDue) {
  const struct {
    int64_t now, last, interval;
    bool due;
  } cases[] = {
      {100, 0, 50, true},
      {100, 50, 50, false},  // strictly after
      {101, 50, 50, true},
      {100, 0, 0, false},    // 0: a seen stamp is never offered again
      {100, 0, -5, false},
      {100, kMax, 50, false},
      {kMax, 0, kMax, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReAskDue(c.now, c.last, c.interval), c.due) << c.now << " " << c.last << " " << c.interval;
}

// For an expected 1000 bytes, 901 and 1099 pass while 900 and 1100 fail, so the actual must lie
// strictly within 100 bytes of it. An actual of -1 passes against an expected 0 or 98 and fails
// against 99 or 1000. A negative expected size or an int64 extreme fails.
TEST(StubAURules, UpdateFileSize) {
  const struct {
    int64_t actual, expected;
    bool ok;
  } cases[] = {
      {1000, 1000, true},  {1099, 1000, true}, {1100, 1000, false}, {901, 1000, true},
      {900, 1000, false},  {-1, 0, true},      // unreachable file, no size announced
      {-1, 1000, false},   {-1, 99, false},    {-1, 98, true},
      {kMax, -1, false},   {std::numeric_limits<int64_t>::min(), kMax, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UpdateFileSizeOk(c.actual, c.expected), c.ok) << c.actual << " " << c.expected;
}

// Test-mode values apply only when the mode is exactly "1" and the date, written with an
// upper-case month, is today's. A mode of "01", a lower-case month, an empty date or yesterday's
// date all leave them off.
TEST(StubAURules, TestModeDateRule) {
  const TDateTime today{2026, 12, 6, 14, 0, 0};
  const struct {
    const char *mode, *date;
    bool on;
  } cases[] = {
      {"1", "06-DEC-2026", true},  {"1", "05-DEC-2026", false}, {"1", "", false},
      {"0", "06-DEC-2026", false}, {"01", "06-DEC-2026", false}, {"1", "06-dec-2026", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TestModeValuesOn(c.mode, c.date, today), c.on) << c.mode << " " << c.date;
}

// One offer that passes every test; each case breaks one thing.
TUpdateOffer GoodOffer(int* sizeAsked = nullptr) {
  // The fields set here satisfy every check, so each case below can break exactly one.
  TUpdateOffer o;
  o.fetched = true;
  o.versionOriginal = 100;
  o.versionNew = 101;
  o.stampNew = 7;
  o.stampSaved = 6;
  o.validVersionsMatch = true;
  // sizeOk is a callback so a test can count how often UpdateOfferCode asks for the size. The
  // pointer is captured by value and may be null, in which case nothing is counted.
  o.sizeOk = [sizeAsked] {
    if (sizeAsked) ++*sizeAsked;
    return true;
  };
  return o;
}

// Code 6 means the offer is taken; 0 to 5 each name the check that refused it. A stamp equal to
// the saved one is refused with 2 unless a re-ask, a manual check or a due retry overrides it. A
// manual check does not lift the refusal of a version that is not higher. A missing size callback
// counts as a size failure. UpdateOfferReason gives an empty string for codes outside 0 to 6.
TEST(StubAURules, UpdateOfferCodes) {
  const struct {
    const char* name;
    void (*change)(TUpdateOffer&);
    int code;
    const char* reason;
  } cases[] = {
      {"all good", [](TUpdateOffer&) {}, 6, "OK"},
      {"not fetched", [](TUpdateOffer& o) { o.fetched = false; }, 0, "Error downloading .INFO file"},
      {"no original", [](TUpdateOffer& o) { o.versionOriginal = 0; }, 1, "Error reading .ORIGINAL file"},
      {"negative original", [](TUpdateOffer& o) { o.versionOriginal = -3; }, 1, "Error reading .ORIGINAL file"},
      {"same stamp", [](TUpdateOffer& o) { o.stampNew = 6; }, 2, "Too early for retesting"},
      {"same stamp, re-ask due", [](TUpdateOffer& o) { o.stampNew = 6; o.reAskDue = true; }, 6, "OK"},
      {"same stamp, manual check", [](TUpdateOffer& o) { o.stampNew = 6; o.manualCheck = true; }, 6, "OK"},
      {"same stamp, a failed update due again", [](TUpdateOffer& o) { o.stampNew = 6; o.retryDue = true; }, 6, "OK"},
      {"same version", [](TUpdateOffer& o) { o.versionNew = 100; }, 3, "New version is not higher then old version"},
      {"downgrade", [](TUpdateOffer& o) { o.versionNew = 99; }, 3, "New version is not higher then old version"},
      {"downgrade in a manual check", [](TUpdateOffer& o) { o.versionNew = 99; o.manualCheck = true; }, 3, "New version is not higher then old version"},
      {"not valid for", [](TUpdateOffer& o) { o.validVersionsMatch = false; }, 4, "\"Valid for version\" mismatch"},
      {"size", [](TUpdateOffer& o) { o.sizeOk = [] { return false; }; }, 5, "Download file size error"},
      {"no size check", [](TUpdateOffer& o) { o.sizeOk = nullptr; }, 5, "Download file size error"},
  };
  for (const auto& c : cases) {
    // A fresh offer per case keeps one case's change out of the next.
    TUpdateOffer o = GoodOffer();
    c.change(o);
    const int code = UpdateOfferCode(o);
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(UpdateOfferReason(code), c.reason) << c.name;
  }
  EXPECT_EQ(UpdateOfferReason(7), "");
  EXPECT_EQ(UpdateOfferReason(-1), "");
}

// A failed update is tried again no sooner than the re-ask interval, or the probe interval
// when there is none, and only for the stamp that failed.
TEST(StubAURules, RetryOfAFailedUpdate) {
  // With the failure at 1000, a re-ask interval of 100 makes 1100 due and 1099 not. A re-ask of 0
  // or -1 falls back to a probe interval of 10, making 1010 due and 1009 not. With both intervals
  // at 0 the retry is due at once, at 1000.
  const int64_t failedAt = 1000;
  struct { const char* name; int32_t stampNew, failed; int64_t now, reAsk, probe; bool due; } cases[] = {
      {"nothing failed", 2, 0, 9999, 100, 10, false},
      {"another stamp failed", 3, 2, 9999, 100, 10, false},
      {"within the re-ask interval", 2, 2, 1099, 100, 10, false},
      {"re-ask interval passed", 2, 2, 1100, 100, 10, true},
      {"no re-ask interval: the probe interval", 2, 2, 1010, 0, 10, true},
      {"no re-ask interval, within the probe interval", 2, 2, 1009, -1, 10, false},
      {"neither interval: the next probe", 2, 2, 1000, 0, 0, true},
      {"a hostile far-off failure time holds", 2, 2, 1000, 100, 10, false},
  };
  for (const auto& c : cases) {
    // Only the case named with the "a hostile" prefix gets kMax as its failure time, which must
    // keep the retry from coming due instead of wrapping.
    const int64_t last = std::string(c.name).rfind("a hostile", 0) == 0 ? std::numeric_limits<int64_t>::max()
                                                                         : failedAt;
    EXPECT_EQ(RetryDue(c.stampNew, c.failed, c.now, last, c.reAsk, c.probe), c.due) << c.name;
  }
}

// No box of the agent ever shows "PROG_NAME".
TEST(StubAURules, ProgramNameIsAlwaysThere) {
  // The name is the described name when it holds more than spaces, otherwise the saved name,
  // otherwise the agent's file name without folder or extension, and last of all "the product".
  // WithProgramName replaces every PROG_NAME, both of them here.
  struct { const char* described; const char* saved; const char* agent; const char* name; } cases[] = {
      {"Demo Pro", "Saved Name", "DemoAgent.exe", "Demo Pro"},
      {"  ", "Saved Name", "DemoAgent.exe", "Saved Name"},
      {"", "", "DemoAgent.exe", "DemoAgent"},
      {"", "", "C:\\Program Files\\Demo\\X_DemoAgent.exe", "X_DemoAgent"},
      {"", "", "", "the product"},
  };
  for (const auto& c : cases) {
    const std::string name = AgentProgramName(c.described, c.saved, c.agent);
    EXPECT_EQ(name, c.name) << c.agent;
    EXPECT_EQ(WithProgramName("PROG_NAME is up to date. PROG_NAME", name), name + " is up to date. " + name);
  }
}

// What another program may set through wm_AgentMsg: nothing that stops probes for good or
// moves a clock into the future.
TEST(AgentValues, SettersTakeOnlyTheirRange) {
  // Codes 4 and 7 accept any value. Code 12 accepts 0 up to kMaxAgentInterval, and 13 refuses
  // negatives. Code 14 accepts values up to now but not now plus one or -1. Code 25 refuses 256,
  // and 31 takes 1 or 2 but not 3. Code 30 takes -1 and 2 but not 90000. Unlisted codes such as 6,
  // 16, 26, 40 and 9999 are refused whatever the value.
  const int64_t now = 4000000000;
  struct { int64_t code; int64_t value; bool accepted; } cases[] = {
      {4, 123, true},       {7, -5, true},  // reads take anything
      {12, 3600, true},     {12, 0, true},  {12, -1, false}, {12, kMaxAgentInterval + 1, false},
      {13, 86400, true},    {13, -7, false},
      {14, now, true},      {14, now + 1, false}, {14, -1, false}, {15, 0, true},
      {20, 255, true},      {25, 0, true},  {25, 256, false}, {23, -1, false},
      {30, 2, true},        {30, -1, true}, {30, 90000, false},
      {31, 1, true},        {31, 2, true},  {31, 3, false},
      {32, 0, true},
      {6, 0, false},        {16, 0, false}, {26, 1, false},   {40, 1, false}, {9999, 5, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AgentValueAccepted(c.code, c.value, now), c.accepted) << c.code << " " << c.value;
}

// The size check runs last, so an offer refused for its version never reaches the server for a
// size, and an offer that passes asks exactly once.
TEST(StubAURules, SizeIsAskedOnlyWhenEverythingElsePassed) {
  int asked = 0;
  TUpdateOffer o = GoodOffer(&asked);
  o.versionNew = 100;
  EXPECT_EQ(UpdateOfferCode(o), 3);
  EXPECT_EQ(asked, 0);  // no needless size query to the server
  o.versionNew = 101;
  EXPECT_EQ(UpdateOfferCode(o), 6);
  EXPECT_EQ(asked, 1);
}

// The " from <source>." text is kept for a URL or a network share and dropped for a drive path or
// an empty source. Test mode appends the bold test-mode note. PROG_NAME in the question is
// replaced by the given name.
TEST(StubAURules, ConfirmProbeText) {
  const struct {
    const char* source;
    bool testMode;
    const char* text;
  } cases[] = {
      {"http://x/u", false, "Check PROG=Demo? from http://x/u. Go"},
      {"C:\\upd", false, "Check PROG=Demo? Go"},
      {"\\\\srv\\upd", false, "Check PROG=Demo? from \\\\srv\\upd. Go"},
      {"C:\\upd", true, "Check PROG=Demo? Go<P><P><T><B>PLEASE NOTE</B> - You are now running in <B>Test Mode</B>!"},
      {"", false, "Check PROG=Demo? Go"},
  };
  for (const auto& c : cases) {
    const std::string s23 = std::string(" from ") + c.source + ".";
    EXPECT_EQ(ConfirmProbeText("Check PROG=PROG_NAME?", s23, " Go", c.source, c.testMode, "Demo"), c.text)
        << c.source;
  }
}

// When the flag is set, the third text is returned alone. Otherwise the source is followed by two
// <P> and the fourth text for a drive or share path, or the fifth text for a URL.
TEST(StubAURules, FetchFailureMessage) {
  EXPECT_EQ(FetchFailureMessage("http://h/u.exe", true, "Aborted", "NF", "NU"), "Aborted");
  EXPECT_EQ(FetchFailureMessage("C:\\u\\u.exe", false, "A", "NF", "NU"), "C:\\u\\u.exe<P><P>NF");
  EXPECT_EQ(FetchFailureMessage("\\\\s\\u\\u.exe", false, "A", "NF", "NU"), "\\\\s\\u\\u.exe<P><P>NF");
  EXPECT_EQ(FetchFailureMessage("http://h/u.exe", false, "A", "NF", "NU"), "http://h/u.exe<P><P>NU");
}

// The agent path is quoted because it holds a space, and the transient value passes through
// unchanged after the fixed /_ZZ=99 and /WAIT=10 switches.
TEST(StubAURules, RelaunchCommand) {
  EXPECT_EQ(RelaunchCommand("C:\\Program Files\\Agent.exe", "|255|1|255|255|255|255|255|255|"),
            "\"C:\\Program Files\\Agent.exe\" /_ZZ=99 /WAIT=10 /TRANSIENT=|255|1|255|255|255|255|255|255|");
}

// The value splits at colons into window and message. A missing or non-numeric part reads 0, and
// anything after a second colon is ignored. Every case overwrites both -1 starting values.
TEST(StubRelayRules, ListenerSwitch) {
  const struct {
    const char* value;
    int64_t window, message;
  } cases[] = {
      {"4660:55", 4660, 55}, {"4660", 4660, 0},   {":55", 0, 55},
      {"x:55", 0, 55},       {"12:y", 12, 0},     {"1:2:3", 1, 2},
  };
  for (const auto& c : cases) {
    int64_t w = -1, m = -1;
    ParseListenerSwitch(c.value, w, m);
    EXPECT_EQ(w, c.window) << c.value;
    EXPECT_EQ(m, c.message) << c.value;
  }
}

// Posts follow a fixed order whatever the switch order: a non-negative /STOP as ShutDown, then
// /WM_MSG as LocalMsg, then /TEST as AgentMsg with wParam 31. When the agent was not running, a
// non-zero /TEST adds a final ShutDown with wParam 2. A negative /STOP and unknown switches post
// nothing.
TEST(StubRelayRules, PostsInOrder) {
  using M = TRelayMessage;
  const struct {
    const char* params;
    bool wasRunning;
    std::vector<std::tuple<M, int64_t, int64_t>> posts;
  } cases[] = {
      {"", false, {}},
      {"/x", true, {}},
      {"/STOP=0", true, {{M::ShutDown, 0, 0}}},
      {"/STOP=-1", true, {}},
      {"/WM_MSG=4660:55", true, {{M::LocalMsg, 4660, 55}}},
      {"/TEST=0", false, {{M::AgentMsg, 31, 0}}},  // no extra stop for 0
      {"/TEST=2", true, {{M::AgentMsg, 31, 2}}},
      {"/TEST=2", false, {{M::AgentMsg, 31, 2}, {M::ShutDown, 2, 0}}},
      {"/TEST=1 /WM_MSG=9:8 /STOP=5", false,
       {{M::ShutDown, 5, 0}, {M::LocalMsg, 9, 8}, {M::AgentMsg, 31, 1}, {M::ShutDown, 2, 0}}},
  };
  for (const auto& c : cases) {
    const auto posts = RelayPosts(c.params, c.wasRunning);
    ASSERT_EQ(posts.size(), c.posts.size()) << c.params;
    for (size_t i = 0; i < posts.size(); ++i) {
      EXPECT_EQ(posts[i].message, std::get<0>(c.posts[i])) << c.params << " #" << i;
      EXPECT_EQ(posts[i].wParam, std::get<1>(c.posts[i])) << c.params << " #" << i;
      EXPECT_EQ(posts[i].lParam, std::get<2>(c.posts[i])) << c.params << " #" << i;
    }
  }
  // detail is the log text kept with each post, built from the post's own values.
  const auto posts = RelayPosts("/WM_MSG=4660:55 /TEST=2", true);
  EXPECT_EQ(posts[0].detail, " - :4660:55:");
  EXPECT_EQ(posts[1].detail, " - AU_PerformUpdateCycle (2)");
}

// Each switch is appended with a leading space only when its value is not empty.
TEST(StubRelayRules, CopyParameters) {
  EXPECT_EQ(XCopyParameters("", ""), "");
  EXPECT_EQ(XCopyParameters("|1|2|", "30"), " /TRANSIENTx=|1|2| /SleepX=30");
  EXPECT_EQ(XCopyParameters("", "30"), " /SleepX=30");
}

}  // namespace
