// Arbitrary bytes as the plain agent's command line and as the clock and size values read
// from the update description files: the relay's switch parsing must stay in bounds, and
// the decisions must never overflow (the sanitizer stops on signed overflow) and must
// hold their invariants.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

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
  return 0;
}
