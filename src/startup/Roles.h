// The routines that the startup dispatch calls at its places, each owned by its module.
#pragma once
#include <string>

class TGFileInfo;

namespace StubWin {
// The hidden main window of the setup stub and the X_ copy, with its message loop
// (src/startup/StubWindow_win.cpp). Returns when the loop ends.
void WinMain();
}  // namespace StubWin

// Agent relay: start or reuse the transient X_ copy (src/startup/AgentRelay_win.cpp).
void CreateAndRun_X_Exe();
void HandleParamOK(bool xExeWasRunning);
// The agent's test-mode probe (src/agent/StubAU_win.cpp).
void TestMode(bool force);
// Removes the running executable after the process ends (src/support/Files_win.cpp).
void DeleteMySelf(bool removeFolder, bool shortNames);
// The per-run temporary folder, created on first use (src/setup/StubSetup_win.cpp).
std::string TempSetupFolder();
// That folder when this run has made it, else empty (never creates it).
std::string MadeTempSetupFolder();
// The setup flow, started by the main window's first timer tick (src/setup/StubSetup_win.cpp).
void StartSetup();

// The startup descriptor of the running executable (src/startup/Stub_win.cpp).
TGFileInfo& StartupInfo();
bool ThisIs_AutoUpdateProg();
// The exit code the process ends with; the setup flow takes over the engine's.
void SetStubExitCode(int code);
int StubExitCode();
