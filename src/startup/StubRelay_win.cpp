#include "startup/StubRelay.h"

#include <windows.h>

#include "agent/ProcessViewer.h"
#include "agent/StubAU.h"
#include "package/PackX.h"
#include "setup/UpdateInfo.h"
#include "startup/CommandLine.h"
#include "startup/StubRoles.h"
#include "support/Files.h"
#include "support/Launch_win.h"
#include "support/MessagePump.h"
#include "support/Utils.h"
#include "support/VnDebug.h"
#include "ui/MainWindowParts.h"

namespace {

// How long the plain agent waits for the copy's window before it relays: the copy is
// found through its window, and a message posted before that window exists is lost.
constexpr int64_t kCopyWindowWaitMs = 10000;
constexpr int64_t kCopyPollMs = 20;

void WaitForCopyWindow() {
  for (int64_t waited = 0; waited < kCopyWindowWaitMs && !X_ExeIsRunning(); waited += kCopyPollMs)
    Delay(0, kCopyPollMs);
}

UINT MessageOf(TRelayMessage m) {
  switch (m) {
    case TRelayMessage::ShutDown: return wm_ShutDown;
    case TRelayMessage::LocalMsg: return wm_LocalMsg;
    case TRelayMessage::AgentMsg: return wm_AgentMsg;
  }
  return 0;
}

}  // namespace

TRunOutcome CreateAndRun_X_Exe() {
  AgentLog("CreateAndRun_X_Exe() --- Start");
  const std::string z = GetSwitchValue("/_ZZ=", "");
  DbgPid() << " CreateAndRun_X_Exe-1 " << z << '\n';
  TRunOutcome outcome;
  if (ThisIs_AutoUpdateProg() && !(X_ExeIsRunning() && z == "99")) {
    DbgPid() << " CreateAndRun_X_Exe-2" << '\n';
    const int64_t wait = GetSwitchInt("/WAIT=", 0);
    AgentLog("Wait " + std::to_string(wait) + " SEC");
    if (wait > 0) Delay(0, wait * 1000);
    const std::string x = X_ExePath();
    // A copy still running from that file cannot be overwritten; the file there runs then.
    if (!CopyFileA(OwnExeName().c_str(), x.c_str(), FALSE))
      DbgPid() << " CreateAndRun_X_Exe: copy failed: " << LastErrorText() << '\n';
    AgentLog("Create X_ File ");
    const std::string params =
        XCopyParameters(GetSwitchValue("/TRANSIENT=", ""), GetSwitchValue("/DELAY=", ""));
    AgentLog("WinExec: " + x + params);
    TLaunch launch;
    launch.program = x;
    launch.params = params;
    const TLaunchResult started =
        IsFile(x) ? StartDetached(launch) : TLaunchResult{false, 0, ERROR_FILE_NOT_FOUND};
    if (!started.started) {
      outcome = FailureOutcome(TOutcome::AgentFailed, started.windowsError);
    } else if (!CommandLineParams().empty()) {
      WaitForCopyWindow();
    }
  }
  AgentLog("CreateAndRun_X_Exe() --- End");
  return outcome;
}

TRunOutcome HandleParamOK(bool xExeWasRunning) {
  AgentLog("HandleParamOK() --- Start");
  const std::string x = X_ExePath();
  bool allDelivered = true;
  for (const TRelayPost& post : RelayPosts(CommandLineParams(), xExeWasRunning)) {
    // Without the copy's file there is no copy to tell.
    if (!IsFile(x)) {
      allDelivered = false;
      continue;
    }
    AgentLog(std::string("PostProcessMessage(") + RelayMessageName(post.message) + ") to: " + x +
             post.detail);
    if (!PostProcessMessage(x, true, MessageOf(post.message), static_cast<uintptr_t>(post.wParam),
                            static_cast<intptr_t>(post.lParam))) {
      DbgPid() << " HandleParamOK: no window of " << x << " for " << RelayMessageName(post.message) << '\n';
      allDelivered = false;
    }
  }
  const std::string transient = GetSwitchValue("/TRANSIENTx=", "");
  if (!transient.empty()) ApplyTransientText(transient);
  AgentLog("HandleParamOK() --- End");
  // A switch that reached no copy is a failure the caller must see, not a success.
  return allDelivered ? TRunOutcome{} : FailureOutcome(TOutcome::AgentFailed);
}
