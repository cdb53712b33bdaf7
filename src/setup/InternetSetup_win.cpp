#include <windows.h>

#include <algorithm>

#include "language/LangRes0.h"
#include "net/InetHTTP.h"
#include "package/PackX.h"
#include "setup/InternetSetup.h"
#include "setup/StubSetup.h"
#include "support/Digest.h"
#include "support/Files.h"
#include "support/Handles_win.h"
#include "support/MessagePump.h"
#include "support/Utils.h"
#include "support/VnDebug.h"
#include "ui/VnMsgBox.h"
#include "ui/VnProgBar.h"

namespace {

// The text shown for a download the user declined: no box at all.
constexpr char kDeclined[] = "!";

// A folder that this run has just made inside its temporary folder: nothing in it can
// have been placed there beforehand. Empty when none could be made.
std::string MakeDownloadFolder(const std::string& tempFolder) {
  return MakeFreshFolder(TrailingBackslash(tempFolder, true) + "DL_" + RandomNumberText(10000, 99999));
}

struct TDownloadState {
  std::string error;  // empty, kDeclined, or the text of the error box
  TOutcome failure = TOutcome::Done;
  void Fail(TOutcome what, const std::string& text) {
    failure = what;
    error = text;
  }
};

// Pauses for a person's eye between the download and the extraction (none in a silent run).
constexpr int64_t kShowFullDownloadBarMs = 300;  // the finished download's bar
constexpr int64_t kShowEmptiedBarMs = 700;       // the emptied bar, before extraction fills it

bool AskBeforeDownload(const TGFileInfo& info) {
  const std::string text = DownloadQuestion(GetLangText(info, "s11"), info.DownloadSize());
  return MsgBoxConfirm(0, text, GetLangText(info, "Confirm"), 0, GetLangCharset(info),
                       GetLangText(info, "BtnText"));
}

// Fetches url into target. The error stays empty only for a complete file at target.
void FetchSetupFile(const TInternetSetupRun& run, const std::string& url, const std::string& target,
                    const std::string& fileName, TDownloadState& state) {
  std::string content, error;
  const uintptr_t owner = run.silent ? 0 : run.mainWindow;
  DbgPid() << " DownloadSetup: fetching " << url << " into " << target << '\n';
  DownloadFile(owner, url, target, content, &GetProgressReporter(), error);
  if (DownloadAbortRequested()) {
    state.Fail(TOutcome::Cancelled, error.empty() ? "Download Aborted" : error);
  } else if (!error.empty()) {
    state.Fail(TOutcome::DownloadFailed, error);
  } else if (!IsFile(target)) {
    // A transfer that ended short (no length, a dropped connection) leaves only its
    // partial file: never run, never call it a success.
    state.Fail(TOutcome::DownloadFailed,
               fileName + " --- Error downloading file (the transfer ended before the whole file arrived)");
  }
}

// The download branch: status text, question, connection test, the transfer into a folder
// of this run's own. The path the file was fetched to (empty when no transfer began).
std::string DownloadStep(const TInternetSetupRun& run, const std::string& url, const std::string& fileName,
                         TDownloadState& state) {
  const TGFileInfo& info = run.startup;
  if (run.setStatusText)
    run.setStatusText(GetLangText(info, "s10"), GetLangFontName(info), GetLangCharset(info),
                      GetLangFontSize(info));
  if (info.AskBeforeDownload() && !run.silent && !AskBeforeDownload(info)) state.Fail(TOutcome::Cancelled, kDeclined);
  std::string reason;
  if (!InternetConnected(reason))  // after the question: it replaces a "no"
    state.Fail(TOutcome::DownloadFailed,
               NoConnectionText(GetLangText(info, "s12"), reason));
  SetDownloadAbort(false);
  std::string target;
  if (state.error.empty()) {
    const std::string folder = MakeDownloadFolder(run.tempFolder);
    if (folder.empty()) {
      state.Fail(TOutcome::WriteFailed, "Can not create a folder for the download in " + run.tempFolder);
    } else {
      target = TrailingBackslash(folder, true) + fileName;
      FetchSetupFile(run, url, target, fileName, state);
    }
  }
  PauseForEye(kShowFullDownloadBarMs);
  DriveProgressBars(0, 0, 10, 0, 1, nullptr);
  PauseForEye(kShowEmptiedBarMs);
  return target;
}

void HoldSetupFile(const std::string& setupFile, TFileHandle& held, TDownloadState& state) {
  held.Reset(HoldFileUnchanged(setupFile));
  if (held) return;
  const std::string why = LastErrorText();
  state.Fail(TOutcome::DownloadFailed, "The setup file " + setupFile +
                                           " cannot be held unchanged for its checks: " + why);
  DbgPid() << " DownloadSetup: cannot hold " << setupFile << ": " << why << '\n';
}

// A file that is not of this package family, or an error page served in its place.
void CheckSetupToken(const TGFileInfo& info, const std::string& setupFile, const std::string& url,
                     TDownloadState& state) {
  TGFileInfo setup(setupFile);
  if (setup.SameDownloadToken(info)) return;
  std::string message;
  HtmlErrorPageMessage(setupFile, "", url, "Bad Secret Token!", false, message);
  state.Fail(TOutcome::BadToken, message);
  DbgPid() << " DownloadSetup: token mismatch in " << setupFile << '\n';
}

// A setup file other than the one the stub was built with: the package names the full
// setup's SHA-256 (stubs of older builders name none, and only the token is checked).
void CheckSetupHash(const TGFileInfo& info, const std::string& setupFile, TDownloadState& state) {
  const std::string expected = TrimText(info.DownloadSha256());
  if (expected.empty()) return;
  std::string actual, why;
  if (!IsSha256Text(expected)) why = "the package names a damaged SHA-256";
  else if (!Sha256File(setupFile, actual, why)) why = "its SHA-256 could not be computed: " + why;
  else if (!SameSha256(actual, expected)) why = "SHA-256 " + actual + " is not the " + expected + " expected";
  if (why.empty()) return;
  state.Fail(TOutcome::BadToken, "The setup file " + ExtractFileName(setupFile) +
                                     " is not the one this setup was built for: " + why + ".");
  DbgPid() << " DownloadSetup: SHA-256 mismatch in " << setupFile << ": " << why << '\n';
}

// The fetched file, a partial file of a short transfer, and the folder made for them.
void RemoveDownload(const std::string& setupFile) {
  DeleteFileA(setupFile.c_str());
  DeleteFiles(setupFile + ".*", true);
  RemoveDirectoryA(ExtractFilePath(setupFile).c_str());
}

void ShowDownloadError(const TGFileInfo& info, const std::string& error) {
  MsgBoxError(0, error, GetLangText(info, "Error"), GetLangCharset(info),
              GetLangText(info, "BtnText"));
}

}  // namespace

bool WriteAgentCopy(const std::string& exePath, const std::string& tempFolder, const std::string& agentName) {
  if (!IsPlainFileName(agentName)) {
    DbgPid() << " Agent copy: refused name >>" << agentName << "<<" << '\n';
    return false;
  }
  // Only the file's first bytes and its last ones before the cut are read into memory:
  // a full setup may be larger than this process can hold at once.
  const int64_t size = FileSizeByName(exePath);
  std::string head, tail;
  const int64_t end = size > 0 && ReadFilePart(exePath, std::min(size, kAgentCopyHead), head, 0)
                          ? AgentCopyLength(head, size)
                          : 0;
  const int64_t tailAt = end - std::min(end, kAgentCopyTail);
  if (end == 0 || !ReadFilePart(exePath, end - tailAt, tail, tailAt) || !PatchAgentCopyTail(tail, tailAt == 0)) {
    DbgPid() << " Agent copy: " << exePath << " holds no package to copy" << '\n';
    return false;
  }
  const std::string target = TrailingBackslash(tempFolder, true) + agentName;
  if (!WriteAgentFile(exePath, tailAt, target, tail)) return false;
  DbgPid() << " Agent copy: " << target << '\n';
  return true;
}

TRunOutcome DownloadSetup(const TInternetSetupRun& run, const std::string& source, const std::string& fileName) {
  const TGFileInfo& info = run.startup;
  TDownloadState state;
  const std::string url = SetupFileUrl(source, fileName);
  std::string setupFile = LocalSetupPath(source, fileName);
  bool downloaded = false;

  if (!IsPlainFileName(fileName)) {
    state.Fail(TOutcome::DownloadFailed, "The package names no valid setup file to download: \"" + fileName + "\"");
  } else if (IsFile(setupFile)) {
    DbgPid() << " DownloadSetup: local file " << setupFile << '\n';
  } else {
    setupFile = DownloadStep(run, url, fileName, state);
    downloaded = !setupFile.empty();
  }
  // Held from the checks to the end of the run: a file swapped in between would be
  // extracted and run unchecked.
  TFileHandle held;
  if (state.error.empty()) HoldSetupFile(setupFile, held, state);
  if (state.error.empty()) CheckSetupToken(info, setupFile, url, state);
  if (state.error.empty()) CheckSetupHash(info, setupFile, state);

  TRunOutcome outcome = FailureOutcome(state.failure);
  if (state.error.empty())
    outcome = ExtractAndLaunch(run.tempFolder, setupFile, "", run.params, !run.silent);
  held.Reset();

  if (downloaded) RemoveDownload(setupFile);
  if (!state.error.empty() && state.error != kDeclined) {
    DbgPid() << " DownloadSetup: " << OutcomeName(state.failure) << ": " << state.error << '\n';
    ShowDownloadError(info, state.error);
  }
  return outcome;
}

TRunOutcome InternetSetup(const TInternetSetupRun& run) {
  const TGFileInfo& info = run.startup;
  DbgPid() << " ==== InternetSetup ==== " << run.exePath << '\n';
  if (info.CreateAgentCopy() && !info.AgentExeName().empty())
    WriteAgentCopy(run.exePath, run.tempFolder, info.AgentExeName());
  const std::string fileName = info.DownloadFileName();
  const std::string exeFolder = ExtractFilePath(run.exePath);
  const bool beside = IsPlainFileName(fileName) && IsFile(TrailingBackslash(exeFolder, true) + fileName);
  const std::string source = ChooseSetupSource(info.DownloadSource(), exeFolder, info.NoLocalCopy(), beside);
  return DownloadSetup(run, source, fileName);
}
