// melvox-faultstub.exe: a test program, never shipped. It is the stub with one change:
// its setup work makes the run's temporary folder and then throws, so that the scenarios
// can see a failing timer callback end the run in order (outcome, end lines, temp
// folder removed). Packages are built around it with "melvox-pack build --stub".
#include <windows.h>

#include <stdexcept>

#include "setup/StubSetup.h"
#include "startup/Stub.h"
#include "startup/StubRoles.h"
#include "support/VnDebug.h"

namespace {
TRunOutcome ThrowingSetupWork() {
  const std::string folder = TempSetupFolder();
  DbgPid() << " faultstub: temp folder " << folder << '\n';
  throw std::runtime_error("fault injected into the timer work");
}
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  SetSetupWork(ThrowingSetupWork);
  return StubMain();
}
