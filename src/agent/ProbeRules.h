// What keeps the agent's probes cheap for the vendor's server, over plain values:
//
//  - Spreading. A fleet whose machines start at 9:00 would otherwise probe within the
//    same minute: every probe is overdue after the night. So an agent whose installation
//    has probed before waits, after its start, an offset in [0, SpreadWindow(interval)):
//    a quarter of the interval, at most six hours (a daily probe spreads over the first
//    six hours after logon) when the probe was already due at its start. The offset is
//    mixed from the installation's seed and the start time, so it differs between
//    machines and from day to day (a machine that is on for a few hours a day still probes
//    on most days). When the probe was not yet due at the start, it comes on the interval,
//    which keeps the phase an earlier spread start gave it. A first probe, a forced one, a
//    manual check and test mode do not wait.
//  - Retry-After. A server that answers 503 or 429 with Retry-After gets no probe from
//    this installation before that time, capped at one day.
//  - Conditional requests. The validators of the description last fetched (ETag,
//    Last-Modified) go with the next probe; a 304 answer has no body.
//
// The native tests and the fleet simulation bench compile this file as it is.
#pragma once
#include <cstdint>
#include <string>

#include "agent/StubAU.h"

constexpr int64_t kSpreadShareDivisor = 4;         // a quarter of the interval
constexpr int64_t kMaxSpreadSeconds = 6 * 3600;    // and never more than six hours
constexpr int64_t kMaxRetryAfterSeconds = 86400;   // a server may ask for one day's rest

struct TProbeSpread {
  uint32_t seed = 0;        // the installation's; 0: not drawn, no spreading
  int64_t agentStart = 0;   // NowSeconds when this agent copy started
  int64_t notBefore = 0;    // from a Retry-After, NowSeconds; 0: none
};

// The window a timed probe is spread over: 0 for an interval of 0 or less.
int64_t SpreadWindow(int64_t interval);
// The offset after an agent start: a number in [0, SpreadWindow(interval)) mixed from
// seed and the start time.
int64_t SpreadOffset(uint32_t seed, int64_t start, int64_t interval);
// When a timed probe of an installation that has probed before is due: the interval after
// the last probe; or, when that had passed by the agent's start, the offset after the start.
int64_t SpreadProbeAt(const TProbeState& s, const TProbeSpread& sp);
// ProbeDue with the spreading and the Retry-After time. A not-before more than a day
// ahead is not the server's (a clock set back, a hand-edited file) and is ignored.
int ProbeDueSpread(const TProbeState& s, const TProbeSpread& sp);

// ---- Answers that postpone ----
// 503 and 429 are the server asking for rest, not a failure of the release.
bool IsPostponingStatus(uint32_t status);
// The seconds a Retry-After value asks for: delta-seconds ("120") or an HTTP date ("Wed,
// 21 Oct 2026 07:28:00 GMT", weighed against nowUtc, seconds as in Freshness.h), held to
// 0..kMaxRetryAfterSeconds; false when the value is neither.
bool RetryAfterSeconds(const std::string& value, int64_t nowUtc, int64_t& seconds);

// ---- Conditional requests ----
struct TValidators {
  std::string etag;          // as the server sent it, quotes included
  std::string lastModified;  // the HTTP date text as sent
  bool Any() const { return !etag.empty() || !lastModified.empty(); }
};
// A validator value fit to send back: printable ASCII, no line breaks (a hostile server
// must not add headers to the next request), at most 200 characters. Empty otherwise.
std::string SafeHeaderValue(const std::string& value);
// "If-None-Match: ...\r\nIf-Modified-Since: ...\r\n" for the validators that are fit to
// send; empty when none is.
std::string ConditionalRequestHeaders(const TValidators& v);
