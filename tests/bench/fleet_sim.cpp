// The fleet simulation behind bench_fleet.py: a million agents whose probe times come
// from the agent's own rules (ProbeDueSpread of agent/ProbeRules.h, compiled as the agent
// compiles it), with logons clustered at 9:00 local time in a few time zones.
//
//   fleet_sim [--agents N] [--days D] [--seed S]
//
// Prints, for spreading off and on: the probes of the last day counted per second and per
// minute (UTC), as "minute,<spread off>,<spread on>" lines after a "# per-minute" line,
// and one summary line per mode: "mode=off probes=... peak_per_second=... peak_per_minute=...
// mean_per_second=...". The byte figures and the plot are bench_fleet.py's.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "agent/ProbeRules.h"

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kInterval = kDay;       // a daily probe, the common setting
constexpr int64_t kFirstTick = 4;         // the X_ copy's first probe comes at its fourth tick
constexpr int64_t kWorkday = 8 * 3600;
// The agent's clock counts from 1899: a probe time of 0 means "never probed".
constexpr int64_t kEpoch = 46000 * kDay;

struct TZone {
  const char* name;
  int utcOffsetHours;
  double share;
};
// Three regions, about a third of the fleet each: their 9:00 falls at 14:00, 08:00 and
// 01:00 UTC.
const TZone kZones[] = {{"UTC-5", -5, 0.35}, {"UTC+1", 1, 0.40}, {"UTC+8", 8, 0.25}};

struct TAgent {
  int64_t logon = 0;       // seconds after local midnight: 9:00 with a spread of minutes
  int zone = 0;
  bool alwaysOn = false;   // a machine left on (servers, some desktops)
  uint32_t seed = 0;
  int64_t last = 0;        // ProbeSecondsLast
};

// The first second at or after `from` at which the rules let a timed probe go, before
// `until`; -1 when none. Checked second by second near the answer, so that the closed
// form used to jump there cannot drift from the rules.
int64_t NextProbe(const TAgent& a, bool spread, int64_t start, int64_t from, int64_t until) {
  TProbeState s{true, false, false, kInterval, a.last, from};
  const TProbeSpread sp{spread ? a.seed : 0u, start, 0};
  int64_t t = a.last <= 0 ? from : std::max(from, spread ? SpreadProbeAt(s, sp) : a.last + kInterval);
  if (t >= until) return -1;
  s.now = t;
  if (ProbeDueSpread(s, sp) == 0) {
    // The rules say not yet: step on until they say yes (this should not happen).
    for (; t < until; ++t) {
      s.now = t;
      if (ProbeDueSpread(s, sp) != 0) return t;
    }
    return -1;
  }
  s.now = t - 1;
  if (t > from && ProbeDueSpread(s, sp) != 0) {
    std::fprintf(stderr, "fleet_sim: the closed form is late at %lld\n", static_cast<long long>(t));
    std::exit(3);
  }
  return t;
}

// Minutes either way around a user's usual logon, the same in both modes: a normal
// variate of 5 minutes from the installation's seed and the day.
int64_t DailyVariation(uint32_t seed, int day) {
  uint64_t x = (static_cast<uint64_t>(seed) << 20) ^ static_cast<uint64_t>(day);
  auto next = [&x] {
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<double>((z ^ (z >> 31)) >> 11) / 9007199254740992.0;
  };
  const double u1 = std::max(next(), 1e-12), u2 = next();
  return static_cast<int64_t>(300.0 * std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2));
}

struct TResult {
  std::vector<uint32_t> perSecond = std::vector<uint32_t>(kDay, 0);
  uint64_t probes = 0;
};

TResult Simulate(std::vector<TAgent> agents, bool spread, int days) {
  TResult r;
  for (TAgent& a : agents) {
    const int64_t zoneShift = -static_cast<int64_t>(kZones[a.zone].utcOffsetHours) * 3600;
    if (a.alwaysOn) {
      // Started before the simulated days at a time of its own; probes run on the interval.
      const int64_t start = kEpoch - static_cast<int64_t>(a.seed % kDay) - kDay;
      int64_t t = start + kFirstTick;
      a.last = 0;
      const int64_t end = kEpoch + static_cast<int64_t>(days) * kDay;
      while ((t = NextProbe(a, spread, start, t, end)) >= 0) {
        if (t >= end - kDay) {
          r.perSecond[t - (end - kDay)]++;
          r.probes++;
        }
        a.last = t;
        t += 1;
      }
      continue;
    }
    // A fleet as an agent without spreading leaves it: every machine probed yesterday
    // a few seconds after its logon.
    a.last = kEpoch - kDay + a.logon + zoneShift + kFirstTick;
    for (int d = 0; d < days; ++d) {
      // Each day's logon: the user's habit and a few minutes either way.
      const int64_t start = kEpoch + d * kDay + a.logon + zoneShift + DailyVariation(a.seed, d);
      const int64_t end = start + kWorkday;
      for (int64_t t = start + kFirstTick; (t = NextProbe(a, spread, start, t, end)) >= 0; ++t) {
        if (d == days - 1) {
          const int64_t second = ((t % kDay) + kDay) % kDay;
          r.perSecond[second]++;
          r.probes++;
        }
        a.last = t;
      }
    }
  }
  return r;
}

void Summary(const char* mode, const TResult& r) {
  uint32_t peak = 0, peakMinute = 0;
  for (uint32_t v : r.perSecond) peak = std::max(peak, v);
  for (int m = 0; m < 1440; ++m) {
    uint32_t sum = 0;
    for (int s = 0; s < 60; ++s) sum += r.perSecond[m * 60 + s];
    peakMinute = std::max(peakMinute, sum);
  }
  std::printf("mode=%s probes=%llu peak_per_second=%u peak_per_minute=%u mean_per_second=%.2f\n", mode,
              static_cast<unsigned long long>(r.probes), peak, peakMinute, static_cast<double>(r.probes) / kDay);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t count = 1000000;
  int days = 8;
  uint64_t seed = 2026;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--agents")) count = std::atoll(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--days")) days = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--seed")) seed = std::strtoull(argv[i + 1], nullptr, 10);
  }
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> logon(9 * 3600.0, 10 * 60.0);  // 9:00, most within 20 minutes
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<TAgent> agents(static_cast<size_t>(count));
  for (TAgent& a : agents) {
    const double z = unit(rng);
    a.zone = z < kZones[0].share ? 0 : z < kZones[0].share + kZones[1].share ? 1 : 2;
    a.logon = std::clamp<int64_t>(static_cast<int64_t>(logon(rng)), 8 * 3600, 10 * 3600);
    a.alwaysOn = unit(rng) < 0.10;
    a.seed = static_cast<uint32_t>(rng() % 0xFFFFFFFFu) + 1;  // as RefreshSaved draws it: never 0
  }
  const TResult off = Simulate(agents, false, days);
  const TResult on = Simulate(agents, true, days);
  std::printf("# agents=%lld days=%d interval=%lld spread_window=%lld\n", static_cast<long long>(count), days,
              static_cast<long long>(kInterval), static_cast<long long>(SpreadWindow(kInterval)));
  Summary("off", off);
  Summary("on", on);
  std::printf("# per-minute\n");
  for (int m = 0; m < 1440; ++m) {
    uint32_t a = 0, b = 0;
    for (int s = 0; s < 60; ++s) {
      a += off.perSecond[m * 60 + s];
      b += on.perSecond[m * 60 + s];
    }
    std::printf("%d,%u,%u\n", m, a, b);
  }
  return 0;
}
