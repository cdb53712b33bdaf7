// The relay's switch rules over a given command line.
#include "startup/StubRelay.h"

#include "startup/CommandLine.h"
#include "support/VnSUB.h"

// The value is bracketed by colons before items 0 and 1 are read. Each part that fails to parse is
// set back to 0, so "4660:abc" gives 4660 and 0.
void ParseListenerSwitch(const std::string& value, int64_t& window, int64_t& message) {
  const std::string list = ":" + value + ":";
  window = message = 0;
  if (!SUB::ParseInt(SUB::Item(list, 0), window)) window = 0;
  if (!SUB::ParseInt(SUB::Item(list, 1), message)) message = 0;
}

const char* RelayMessageName(TRelayMessage m) {
  switch (m) {
    case TRelayMessage::ShutDown: return "wm_ShutDown";
    case TRelayMessage::LocalMsg: return "wm_LocalMsg";
    case TRelayMessage::AgentMsg: return "wm_AgentMsg";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

// The posts always come in the order stop, listener, test, then the copy's shutdown, whatever the
// order of the switches in params. A missing /STOP= or /TEST= defaults to -1, and any value below
// 0 adds nothing. /TEST=0 posts the probe but no shutdown.
std::vector<TRelayPost> RelayPosts(const std::string& params, bool xExeWasRunning) {
  std::vector<TRelayPost> posts;
  const int64_t stop = SwitchIntIn(params, "/STOP=", -1);
  if (stop >= 0) posts.push_back({TRelayMessage::ShutDown, stop, 0, ""});
  const std::string listener = SwitchValueIn(params, "/WM_MSG=", "");
  if (!listener.empty()) {
    TRelayPost p{TRelayMessage::LocalMsg, 0, 0, ""};
    ParseListenerSwitch(listener, p.wParam, p.lParam);
    p.detail = " - :" + listener + ":";
    posts.push_back(p);
  }
  const int64_t test = SwitchIntIn(params, "/TEST=", -1);
  if (test >= 0) {
    posts.push_back({TRelayMessage::AgentMsg, kAgentValueProbe, test,
                     " - AU_PerformUpdateCycle (" + std::to_string(test) + ")"});
    // A copy started only for this check ends two ticks after its cycle.
    if (!xExeWasRunning && test > 0)
      posts.push_back({TRelayMessage::ShutDown, 2, 0, ""});
  }
  return posts;
}

// A switch whose value is empty is left out, so two empty inputs give an empty text. ("ab", "5")
// gives " /TRANSIENTx=ab /SleepX=5".
std::string XCopyParameters(const std::string& transient, const std::string& delay) {
  std::string params;
  if (!transient.empty()) params += " /TRANSIENTx=" + transient;
  if (!delay.empty()) params += " /SleepX=" + delay;
  return params;
}
