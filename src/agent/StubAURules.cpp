// The decisions of the update cycle over plain values.
#include <cstdint>
#include <limits>

#include "agent/StubAU.h"
#include "support/Clock.h"
#include "support/VnSUB.h"

namespace {

// Test mode replaces the probe interval with this many seconds when the due time is worked out.
constexpr int64_t kTestModeProbeInterval = 5;
constexpr int64_t kSizeTolerance = 100;
// The reason texts in the order of the codes 0 to 6, so a code's text is picked by the code
// itself.
constexpr char kReasons[] =
    "|Error downloading .INFO file|Error reading .ORIGINAL file|Too early for retesting"
    "|New version is not higher then old version|\"Valid for version\" mismatch"
    "|Download file size error|OK|";

}  // namespace

int64_t SecondsOfLocalTime(const TDateTime& t, int milliseconds) {
  // Whole seconds plus the milliseconds rounded, in integers: the same as fractional
  // days times 86400 rounded, without the floating-point error of a day fraction.
  return SaturatingAdd(SecondsOfDateTime(t), milliseconds >= 500 ? 1 : 0);
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  constexpr int64_t hi = std::numeric_limits<int64_t>::max();
  constexpr int64_t lo = std::numeric_limits<int64_t>::min();
  // The limits are compared before adding, so the sum itself never overflows: a = max and b = 1
  // gives max, not a negative time.
  if (b > 0 && a > hi - b) return hi;
  if (b < 0 && a < lo - b) return lo;
  return a + b;
}

// The order of the steps matters. -1 overrides a due probe, a force overrides everything, and a
// disabled probe with no force is 0. For example, interval 3600, last 1000 and now 4600 gives 1.
// Interval 0 in test mode is due 5 s after the last probe and gives 2.
int ProbeDue(const TProbeState& s) {
  if (!s.probingEnabled && !s.forceProbe) return 0;
  const int64_t interval = s.testMode ? kTestModeProbeInterval : s.probeInterval;
  int result = s.now >= SaturatingAdd(s.probeLast, interval) ? 1 : 0;
  if (s.probeInterval == 0 && result == 1) result = 2;
  if (s.probeInterval == -1) result = 0;
  if (s.forceProbe) result = 1;
  return result;
}

bool ReAskDue(int64_t now, int64_t reAskLast, int64_t reAskInterval) {
  // Strictly later than last plus interval, unlike ProbeDue's "at or after".
  return reAskInterval > 0 && now > SaturatingAdd(reAskLast, reAskInterval);
}

bool UpdateFileSizeOk(int64_t actual, int64_t expected) {
  // Both come from outside (a header, a settings file): compare without overflow.
  const int64_t diff = actual > expected ? SaturatingAdd(actual, -expected)
                                         : SaturatingAdd(expected, -actual);
  return diff >= 0 && diff < kSizeTolerance;
}

bool TestModeValuesOn(const std::string& testMode, const std::string& testModeDate,
                      const TDateTime& today) {
  return testMode == "1" && testModeDate == DateText(today);
}

// Each test runs only when every earlier one passed, so the code stops at the first failure.
// sizeOk, which may ask a server, is called only at code 5; an empty sizeOk leaves 5.
int UpdateOfferCode(const TUpdateOffer& o) {
  int code = kAUNotFetched;
  if (o.fetched) code = kAUNoOriginal;
  if (code == kAUNoOriginal && o.versionOriginal > 0) code = kAUTooEarly;
  if (code == kAUTooEarly && (o.stampNew != o.stampSaved || o.reAskDue || o.retryDue || o.manualCheck))
    code = kAUNotNewer;
  if (code == kAUNotNewer && o.versionNew > o.versionOriginal) code = kAUNotValidFor;
  if (code == kAUNotValidFor && o.validVersionsMatch) code = kAUSizeError;
  if (code == kAUSizeError && o.sizeOk && o.sizeOk()) code = kAUOk;
  return code;
}

bool RetryDue(int32_t stampNew, int32_t failedStamp, int64_t now, int64_t failedLast, int64_t reAskInterval,
              int64_t probeInterval) {
  // A failed stamp of 0 means no failure is recorded. With re-ask 0 and probe 3600, the wait is
  // 3600 s.
  if (failedStamp == 0 || stampNew != failedStamp) return false;
  const int64_t wait = reAskInterval > 0 ? reAskInterval : probeInterval > 0 ? probeInterval : 0;
  return now >= SaturatingAdd(failedLast, wait);
}

// "C:\dir\Prod.exe" gives "Prod". A dot at position 0 is kept, so ".exe" stays ".exe". An empty
// name becomes "the product".
std::string AgentProgramName(const std::string& described, const std::string& saved, const std::string& agentFile) {
  for (const std::string& name : {TrimText(described), TrimText(saved)})
    if (!name.empty()) return name;
  std::string file = agentFile;
  const size_t cut = file.find_last_of("\\/:");
  if (cut != std::string::npos) file = file.substr(cut + 1);
  const size_t dot = file.rfind('.');
  if (dot != std::string::npos && dot > 0) file.resize(dot);
  return file.empty() ? "the product" : file;
}

std::string WithProgramName(const std::string& text, const std::string& programName) {
  return ReplaceText(text, "PROG_NAME", programName);
}

std::string UpdateOfferReason(int code) {
  if (code < kAUNotFetched || code > kAUOk) return "";
  return SUB::Item(kReasons, code);
}

std::string ConfirmProbeText(const std::string& s22, const std::string& s23,
                             const std::string& s24, const std::string& source, bool testMode,
                             const std::string& programName) {
  // A source shorter than two characters counts as a drive path and leaves s23 out.
  const bool drivePath = source.size() < 2 || source[1] == ':';
  const std::string text =
      s22 + (drivePath ? "" : s23) + s24 + (testMode ? kTestModeNotice : "");
  return ReplaceText(text, "PROG_NAME", programName);
}

std::string FetchFailureMessage(const std::string& source, bool aborted, const std::string& s3,
                                const std::string& s4, const std::string& s5) {
  if (aborted) return s3;
  // Drive-letter and UNC sources get s4; any other source is taken for the web and gets s5.
  const bool folder = (source.size() > 1 && source[1] == ':') || source.rfind("\\\\", 0) == 0;
  return source + "<P><P>" + (folder ? s4 : s5);
}

std::string RelaunchCommand(const std::string& agentPath, const std::string& transient) {
  // The quotes keep a path with spaces as one argument.
  return "\"" + agentPath + "\" /_ZZ=99 /WAIT=10 /TRANSIENT=" + transient;
}
