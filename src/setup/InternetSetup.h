// The internet setup: a stub whose package carries no files fetches the full setup file
// (itself a stub with a package) from the package's download source, or takes it from
// beside the stub, checks that its download token is the stub's own, and runs it through
// ExtractAndLaunch. On the way it may leave an update agent copy of itself.
//
// Where the fetched file goes: a folder made fresh by this run inside the run's own
// temporary folder, under the file's plain name. A file that someone placed in the
// Windows temporary folder under that name beforehand is never looked at, and the file
// whose token is checked is exactly the file that runs.
#pragma once
#include <cstdint>
#include <string>

#include "support/Outcome.h"

class TGFileInfo;

// Shows a text in the main window's status line (text, font name, charset, font size).
using TStatusTextProc = void (*)(const std::string& text, const std::string& fontName, int charset,
                                 int fontSize);

// What the flow needs of the run that starts it.
struct TInternetSetupRun {
  const TGFileInfo& startup;  // the running stub's own package
  std::string exePath;        // the running executable
  std::string params;         // the command line without the program name
  bool silent = false;        // "/hide" or the package's silent setting
  std::string tempFolder;     // the run's temporary folder (no trailing backslash)
  uintptr_t mainWindow = 0;   // owner of the download's progress, 0 when none
  TStatusTextProc setStatusText = nullptr;  // null: no status line
};

// ---- Windows ----
// The whole flow: agent copy, source, download, token check, extraction and launch.
// A download declined or aborted (the window closed): Cancelled; no connection, a failed
// or cut transfer: DownloadFailed; no folder for the download: WriteFailed; a file with
// another token or an error page in its place: BadToken; else what ExtractAndLaunch came
// to. Every failure but a declined download is also shown in an error box.
TRunOutcome InternetSetup(const TInternetSetupRun& run);
// Fetches (or takes) the setup file from source and runs it; see InternetSetup.
TRunOutcome DownloadSetup(const TInternetSetupRun& run, const std::string& source,
                          const std::string& fileName);
// Writes the agent copy of the running executable into the temporary folder. False (and
// nothing written) when the executable cannot be read or would not make an agent.
bool WriteAgentCopy(const std::string& exePath, const std::string& tempFolder,
                    const std::string& agentName);

// ---- Portable rules ----
// Turns the bytes of the running stub into its update agent: cut at the package-end field
// (whatever follows it, however long: a signature no longer matches the changed bytes
// anyway), then set the trailer's update-agent byte. False, bytes unchanged, when the
// bytes do not end in a package trailer after the cut.
bool MakeAgentCopyBytes(std::string& bytes);
// The same for a setup file too large to hold at once, from two windows of it. The copy's
// length (0 when the file holds no package) from its first kAgentCopyHead bytes (fewer
// when the file is shorter) and its size; then the copy's last bytes (up to kAgentCopyTail
// of them, ending at that length; wholeFile when they start at the file's start) with the
// update-agent byte set and the seal renewed. What lies before them is copied unchanged.
constexpr int64_t kAgentCopyHead = 4096;
constexpr int64_t kAgentCopyTail = 65536;
int64_t AgentCopyLength(const std::string& head, int64_t fileSize);
bool PatchAgentCopyTail(std::string& tail, bool wholeFile);
// The folder the setup file is taken from: the stub's own folder (without a trailing
// backslash) when the file lies there and the package allows a local copy, else source.
std::string ChooseSetupSource(const std::string& source, const std::string& exeFolder,
                              bool noLocalCopy, bool fileBesideStub);
// source + "/" + file name, one "/" between them.
std::string SetupFileUrl(const std::string& source, const std::string& fileName);
// source with one trailing backslash, then the file name.
std::string LocalSetupPath(const std::string& source, const std::string& fileName);
// Why a name from a package or a description is no plain file name, empty when it is one:
// it stays inside the folder it is joined to and names what it says there. No separator,
// and the rule of entry names: no drive or stream, ".", "..", device name, control
// character, and no trailing dot or blank, which Windows drops ("Agent.exe." would be
// the file "Agent.exe").
std::string PlainFileNameProblem(const std::string& name);
bool IsPlainFileName(const std::string& name);
// The download question: every "<SIZE>" becomes the size in megabytes (0 when sizeText
// is not a decimal number).
std::string DownloadQuestion(const std::string& text, const std::string& sizeText);
// The no-connection text, with "<P><P>" + reason when there is a reason.
std::string NoConnectionText(const std::string& s12, const std::string& reason);
