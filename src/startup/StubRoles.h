// The role dispatch of the stub: which of the four roles this run takes (setup stub,
// span relaunch copy, plain update agent, the agent's transient X_ copy), and the main
// window class name that doubles as the single-instance key.
#pragma once
#include <cstddef>
#include <string>

#include "support/Outcome.h"

// Runs the chosen role; returns its outcome when it has ended.
TRunOutcome DoRunStubWin();

// ".AutoUpdate." + own name without extension in agent packages, else the full path.
// Fixed before the dispatch.
std::string MainWindowClassName();

// The agent file name of the package (settings item 2), trimmed.
std::string AgentFileName();
// The X_ copy of the plain agent: its folder + "X_" + its file name.
std::string X_ExePath();

// Mode tests.
bool X_ExeIsRunning();
bool ThisIs_Plain_AutoUpdate_Exe();
bool ThisIs_X_AutoUpdate_Exe();
bool NeedsSpanRelaunch();
bool IsSpanRelaunchCopy();

// Starts a "Y_" copy of the program from the temporary folder, with "/SpanCdLvl=2", so
// that the first disk of a spanned package can be taken out; this process then ends.
TRunOutcome RelaunchFromTempCopy();

// The setup role's work, run by the main window's first tick. Tests put a failing one in
// place to see that the run still ends in order.
using TSetupWork = TRunOutcome (*)();
void SetSetupWork(TSetupWork work);

// ---- Portable rules ----
// The text of the box that "setup.exe /?" shows instead of installing.
std::string SetupSwitchesText();
// Whether a file name is the agent's ("x_" = false) or its X_ copy's; blanks around
// either name and letter case are ignored.
bool IsAgentFileName(const std::string& ownFileName, const std::string& agentFileName,
                     bool xCopy);
// The main window's class name: ".AutoUpdate." + the file name without extension for
// the agent, the full path for the setup stub, each made to fit (FitClassName).
std::string MainWindowClassNameFor(const std::string& exePath, bool isAgent);
// Window classes take names of at most 255 characters. A name that fits is kept as it
// is; a longer one becomes a short form that depends on the whole name (see the .cpp).
constexpr size_t kMaxClassNameLength = 255;
std::string FitClassName(const std::string& name);
