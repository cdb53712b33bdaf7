// melvox-faultstub.exe: a test program, never shipped. It is the stub with one change: its
// setup work makes the run's temporary folder and then asks for more memory than a 32-bit
// process can have, so that the scenarios can see an allocation failure in the timer work
// end the run in order (trace line, outcome, end lines, temp folder removed). Packages are
// built around it with "melvox-pack build --stub".
#include <windows.h>

#include <new>
#include <string>

#include "setup/StubSetup.h"
#include "startup/Stub.h"
#include "startup/StubRoles.h"
#include "support/VnDebug.h"

namespace {
TRunOutcome FailingSetupWork() {
  const std::string folder = TempSetupFolder();
  DbgPid() << " faultstub: temp folder " << folder << '\n';
  // Blocks are kept until the address space of the process is used up (4 GB at most).
  for (int i = 0; i < 16; ++i) {
    void* block = ::operator new(256u << 20);
    DbgPid() << " faultstub: block " << i << " at " << reinterpret_cast<uintptr_t>(block) << '\n';
  }
  DbgPid() << " faultstub: 4 GB were allocated" << '\n';
  return FailureOutcome(TOutcome::InternalError);
}
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  SetSetupWork(FailingSetupWork);
  return StubMain();
}
