// Probe spreading, Retry-After and validators over plain values.
#include "agent/ProbeRules.h"

#include <algorithm>
#include <cstring>

#include "agent/Freshness.h"
#include "support/Utils.h"

namespace {

// splitmix64: every bit of seed and base moves the offset.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// "Wed, 21 Oct 2026 07:28:00 GMT" as UTC seconds.
bool ParseHttpDate(const std::string& text, int64_t& seconds) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const size_t comma = text.find(", ");
  if (comma == std::string::npos || text.size() < comma + 2 + 24) return false;
  const std::string t = text.substr(comma + 2);  // "21 Oct 2026 07:28:00 GMT"
  if (t.size() != 24 || t.compare(20, 4, " GMT") != 0) return false;
  int month = 0;
  for (int i = 0; i < 12; ++i)
    if (t.compare(3, 3, months[i]) == 0) month = i + 1;
  if (month == 0) return false;
  const std::string iso = t.substr(7, 4) + "-" + (month < 10 ? "0" : "") + std::to_string(month) + "-" +
                          t.substr(0, 2) + "T" + t.substr(12, 8) + "Z";
  return ParseUtcTime(iso, seconds);
}

}  // namespace

int64_t SpreadWindow(int64_t interval) {
  if (interval <= 0) return 0;
  return std::min(interval / kSpreadShareDivisor, kMaxSpreadSeconds);
}

int64_t SpreadOffset(uint32_t seed, int64_t start, int64_t interval) {
  const int64_t window = SpreadWindow(interval);
  if (window <= 0 || seed == 0) return 0;
  return static_cast<int64_t>(Mix((static_cast<uint64_t>(seed) << 32) ^ static_cast<uint64_t>(start)) %
                              static_cast<uint64_t>(window));
}

int64_t SpreadProbeAt(const TProbeState& s, const TProbeSpread& sp) {
  const int64_t due = SaturatingAdd(s.probeLast, s.probeInterval);
  // Not yet due when the copy started: the interval keeps the phase an earlier spread gave
  // (waiting again would push every machine's probe later, day after day, to the end of
  // the window).
  if (sp.agentStart < due) return due;
  return SaturatingAdd(sp.agentStart, SpreadOffset(sp.seed, sp.agentStart, s.probeInterval));
}

int ProbeDueSpread(const TProbeState& s, const TProbeSpread& sp) {
  const int due = ProbeDue(s);
  if (due == 0 || s.forceProbe || s.testMode) return due;
  if (sp.notBefore > s.now && sp.notBefore <= SaturatingAdd(s.now, kMaxRetryAfterSeconds)) return 0;
  if (s.probeLast <= 0 || s.probeInterval <= 0 || sp.seed == 0) return due;
  return s.now >= SpreadProbeAt(s, sp) ? due : 0;
}

bool IsPostponingStatus(uint32_t status) { return status == 503 || status == 429; }

bool RetryAfterSeconds(const std::string& valueIn, int64_t nowUtc, int64_t& seconds) {
  const std::string value = TrimText(valueIn);
  if (value.empty()) return false;
  if (value.find_first_not_of("0123456789") == std::string::npos) {
    // More digits than a day holds is a day.
    int64_t n = 0;
    for (char c : value) n = value.size() > 9 ? kMaxRetryAfterSeconds : n * 10 + (c - '0');
    seconds = std::min<int64_t>(n, kMaxRetryAfterSeconds);
    return true;
  }
  int64_t at = 0;
  if (!ParseHttpDate(value, at)) return false;
  // Compared before subtracting: a clock far off must not overflow.
  seconds = at <= nowUtc ? 0 : at - kMaxRetryAfterSeconds > nowUtc ? kMaxRetryAfterSeconds : at - nowUtc;
  return true;
}

std::string SafeHeaderValue(const std::string& value) {
  if (value.empty() || value.size() > 200) return "";
  for (unsigned char c : value)
    if (c < 0x20 || c > 0x7E) return "";
  return value;
}

std::string ConditionalRequestHeaders(const TValidators& v) {
  std::string headers;
  const std::string etag = SafeHeaderValue(v.etag), modified = SafeHeaderValue(v.lastModified);
  if (!etag.empty()) headers += "If-None-Match: " + etag + "\r\n";
  if (!modified.empty()) headers += "If-Modified-Since: " + modified + "\r\n";
  return headers;
}
