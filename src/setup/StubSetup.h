// The setup flow: a fresh temporary folder, the free-space question, the extraction with
// progress and disk prompts, the engine's start with its command line, the waits for the
// engine, its exit code and the clean-up.
//
// The engine's command line, for a user who started
//   C:\Pkg\setup.exe /X /SpanCdLvl=2 /SpanDiskFName1="D:\setup.exe.001"
// with an engine entry "Engine.exe* /S":
//   C:\Temp\SETUP_123\Engine.exe /X /S /TH_ID=_42 /OriginExe="C:\Pkg\setup.exe"
// (each span switch is cut up to the next "/", so the blanks stay single).
#pragma once
#include <cstdint>
#include <string>

#include "support/Outcome.h"

class TGFileInfo;

// What the setup flow needs of the run that starts it.
struct TSetupRun {
  std::string exePath;      // the running executable
  std::string packagePath;  // part 1 of the package: the executable, or "/SpanDiskFName1="
  std::string params;       // the command line without the program name
  bool silent = false;      // "/hide" or the package's own silent setting
};

// ---- Windows ----
// The per-run temporary folder (no trailing backslash): %TEMP%\SETUP_ + the low 16 bits of
// the running executable's DOS file date. Made fresh on the first call of the process.
std::string TempSetupFolder();
// That folder when this run has made it, else empty (never creates it).
std::string MadeTempSetupFolder();
// Removes the run's temporary folder if this run made it; the next TempSetupFolder makes
// a fresh one.
void RemoveMadeTempSetupFolder();
// Creates the folder under its name or, when anything of that name exists already,
// under the name + "_" + a random number. An existing folder is never reused or cleared:
// it may be another run's, or one planted with an engine of someone else's. Empty when
// no folder could be made.
std::string MakeFreshFolder(const std::string& name);
// The setup role's work: an internet setup first fetches its setup file; then the
// package is extracted and its engine run. Removes the temporary folder afterwards.
TRunOutcome StartSetup(const TSetupRun& run);
// Extracts the package and starts its engine. The outcome carries the engine's exit code
// when it ran; engineRemovedAtom (when given) tells whether the engine removed the run's
// atom, its sign of a finished install.
TRunOutcome ExtractAndLaunch(const std::string& tempFolder, const std::string& packagePath,
                             const std::string& agentFileName, const std::string& params,
                             bool foregroundOp, bool* engineRemovedAtom = nullptr);
bool TempSpaceOk(const std::string& folder, const TGFileInfo& info);
bool ConfirmTempSpace(const std::string& folder, const TGFileInfo& info);
bool FindRoomierTempDrive();
std::string AltTempFolder();
void RemoveAltTempFolder();
bool ForcePromptSetting();
// "_" + the thread id: ties the engine to this run (command line, atom, dialog class).
std::string RunToken();

constexpr char kEngineAtomPrefix[] = "VsznMhqwgfPglgJdmtcJlPzongo";
constexpr char kEngineDialogClass[] = ".SDialog_Class_Name.";
constexpr char kForcePromptKey[] = "HKEY_CURRENT_USER\\Software\\Lorvane\\Melvox\\SpanDisk";

// ---- Portable rules ----
// 8421595 bytes: "8.03"; one decimal above 10 MB, three below 1 MB; negative counts as 0.
std::string FormatMegabytes(double bytes);
// Deletes the first occurrence of the name (case-sensitive) up to the next "/" or the
// end: "A /SpanCdLvl=2 /B" gives "A /B"; a "/" inside the value ends the cut early.
std::string RemoveSwitch(const std::string& command, const std::string& name);
// The engine's full command line (see the example above).
std::string EngineCommandLine(const std::string& tempFolder, const std::string& engineEntry,
                              const std::string& params, const std::string& runToken,
                              const std::string& originExe, bool isAgent);
// The engine's program path (temp folder + the entry's name, without extra text).
std::string EngineProgramPath(const std::string& tempFolder, const std::string& engineEntry);
// The outcome of an extraction that starts no engine, or Done when the engine may start.
struct TExtractResult;
TRunOutcome ExtractionOutcome(const TExtractResult& r);
