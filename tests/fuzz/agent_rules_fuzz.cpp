// Arbitrary bytes as the plain agent's command line, as the clock and size values read
// from the update description files, and as a server's Retry-After and validators and a
// description's Expires and Serial: the relay's switch parsing must stay in bounds, and
// the decisions must never overflow (the sanitizer stops on signed overflow) and must
// hold their invariants.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/Freshness.h"
#include "agent/ProbeRules.h"
#include "agent/StubAU.h"
#include "startup/StubRelay.h"

namespace {

int64_t Take(const uint8_t*& p, size_t& n) {
  int64_t v = 0;
  const size_t k = n < sizeof v ? n : sizeof v;
  std::memcpy(&v, p, k);
  p += k;
  n -= k;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string params(reinterpret_cast<const char*>(data), size);
  const auto posts = RelayPosts(params, size % 2 == 0);
  if (posts.size() > 4) std::abort();  // stop, listener, cycle, stop at most
  int64_t w = 0, m = 0;
  ParseListenerSwitch(params, w, m);
  (void)XCopyParameters(params, params);

  const uint8_t* p = data;
  size_t n = size;
  TProbeState s;
  s.probingEnabled = Take(p, n) & 1;
  s.forceProbe = Take(p, n) & 1;
  s.testMode = Take(p, n) & 1;
  s.probeInterval = Take(p, n);
  s.probeLast = Take(p, n);
  s.now = Take(p, n);
  const int due = ProbeDue(s);
  if (due < 0 || due > 2 || (s.forceProbe && due != 1)) std::abort();
  const int64_t a = Take(p, n), b = Take(p, n), c = Take(p, n);
  if (ReAskDue(a, b, c) && c <= 0) std::abort();
  if (UpdateFileSizeOk(a, b) != UpdateFileSizeOk(b, a)) std::abort();
  (void)SaturatingAdd(a, b);

  // Spreading and Retry-After never let a probe through that ProbeDue holds back, and a
  // spread offset stays inside its window.
  const TProbeSpread sp{static_cast<uint32_t>(a), b, c};
  const int spread = ProbeDueSpread(s, sp);
  if (spread != 0 && spread != due) std::abort();
  const int64_t offset = SpreadOffset(static_cast<uint32_t>(a), b, s.probeInterval);
  if (offset < 0 || (offset > 0 && offset >= SpreadWindow(s.probeInterval))) std::abort();
  (void)SpreadProbeAt(s, sp);
  int64_t wait = -1;
  if (RetryAfterSeconds(params, a, wait) && (wait < 0 || wait > kMaxRetryAfterSeconds)) std::abort();
  // A validator sent back never adds a header of the server's choosing.
  const std::string headers = ConditionalRequestHeaders({params, params});
  size_t lines = 0;
  for (size_t at = headers.find("\r\n"); at != std::string::npos; at = headers.find("\r\n", at + 2)) ++lines;
  if (lines > 2 || headers.find('\n') != (headers.empty() ? std::string::npos : headers.find("\r\n") + 1)) std::abort();
  int64_t when = 0;
  if (ParseUtcTime(params, when) && ParseUtcTime(UtcTimeText(when), wait) && wait != when) std::abort();
  const TFreshness f{params, params, a, static_cast<uint64_t>(b)};
  (void)FreshnessProblem(f);
  if (SerialToKeep(f) < f.acceptedSerial) std::abort();
  return 0;
}
