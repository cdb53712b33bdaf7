/*
 * Checks a value sent with an agent message code before the copy applies it. Every read code
 * passes with any value, each setter has its own range, and any other code is refused.
 */
#include "agent/AgentValues.h"

namespace {

bool Within(int64_t value, int64_t lo, int64_t hi) { return value >= lo && value <= hi; }

}  // namespace

bool AgentValueAccepted(int64_t code, int64_t value, int64_t now) {
  switch (static_cast<TAgentValue>(code)) {
    case TAgentValue::VersionOriginal:
    case TAgentValue::VersionNew:
    case TAgentValue::AgentState:
    case TAgentValue::ProbeSecondsInterval:
    case TAgentValue::ReAskSecondsInterval:
    case TAgentValue::ProbeSecondsLast:
    case TAgentValue::ReAskSecondsLast:
    case TAgentValue::FetchDescription:
      return true;
    case TAgentValue::SetProbeSecondsInterval:
    case TAgentValue::SetReAskSecondsInterval:
      return Within(value, 0, kMaxAgentInterval);
    case TAgentValue::SetProbeSecondsLast:
    case TAgentValue::SetReAskSecondsLast:
      // The upper bound is the caller's clock: with now = 1000, a value of 1000 passes and 1001 is
      // refused.
      return Within(value, 0, now);
    case TAgentValue::QuitCountdown:
      return Within(value, -1, 24 * 3600);
    case TAgentValue::Probe:
      return Within(value, 0, 2);
    default:
      break;
  }
  // Codes 21 to 24 have no case of their own and reach this check through default. For example,
  // code 22 with 255 passes, and 256 is refused.
  if (Within(code, static_cast<int64_t>(TAgentValue::SetOverrideFirst),
             static_cast<int64_t>(TAgentValue::SetOverrideLast)))
    return Within(value, 0, 255);
  return false;
}
