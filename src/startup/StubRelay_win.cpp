#include "startup/StubRelay.h"

#include "support/VnDebug.h"

// The update cycle is not part of this build yet: the relay says so instead of ending as
// if it had handed anything on.
TRunOutcome CreateAndRun_X_Exe() {
  DbgPid() << " CreateAndRun_X_Exe() --- the update agent is not built yet" << '\n';
  AgentLog("CreateAndRun_X_Exe() --- not built");
  return FailureOutcome(TOutcome::NotBuilt);
}

TRunOutcome HandleParamOK(bool) {
  DbgPid() << " HandleParamOK() --- the update agent is not built yet" << '\n';
  AgentLog("HandleParamOK() --- not built");
  return FailureOutcome(TOutcome::NotBuilt);
}
