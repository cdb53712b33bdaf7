#include <windows.h>

#include "agent/AgentFetch.h"
#include "agent/AutoInform.h"
#include "agent/Freshness.h"
#include "agent/ProbeRules.h"
#include "agent/StubAU.h"
#include "env/ShellDir.h"
#include "language/LangRes0.h"
#include "net/InetHTTP.h"
#include "package/PackX.h"
#include "setup/InternetSetup.h"
#include "setup/StubSetup.h"
#include "setup/UpdateInfo.h"
#include "support/Clock.h"
#include "support/Digest.h"
#include "support/Files.h"
#include "support/Handles_win.h"
#include "support/MessagePump.h"
#include "support/Utils.h"
#include "support/VnDebug.h"
#include "ui/MainWindowParts.h"
#include "ui/VnProgBar.h"

struct TAgentFetch::TState {
  std::string folder;  // made fresh for this probe, inside the run's private folder
  TFileHandle held;    // the update or inform file, unchanged since its checks
};

namespace {

TUpdateDescription Description() { return TUpdateDescription(AgentDescriptionPath()); }

constexpr int64_t kFolderCopyStepMs = 300;     // a copy from a folder shows as a transfer too
constexpr int64_t kStatusBeforeTransferMs = 500;  // the status line, before the bar moves
constexpr int64_t kFullBarAfterTransferMs = 500;  // the full bar, before the window goes

// Ten steps, so that a copy from a folder shows as a transfer too.
void ShowFolderCopyProgress() {
  DriveProgressBars(0, 0, 10, 0, 1, nullptr);
  for (int i = 0; i < 10; ++i) {
    DriveProgressBars(1, 0, 10, i + 1, 1, nullptr);
    PauseForEye(kFolderCopyStepMs);
  }
  DriveProgressBars(0, 0, 0, 0, 1, nullptr);
}

void FetchFromFolder(const std::string& source, const std::string& target, TFetchKind kind, bool visible,
                     std::string& content, std::string& error) {
  if (kind == TFetchKind::Description) {
    // Read into memory: never more than a description may hold.
    if (FileSizeByName(source) > kMaxUpdateDescriptionBytes) {
      error = source + " --- " + ContentLimitReason(kMaxUpdateDescriptionBytes);
      return;
    }
    if (!ReadFilePart(source, 0, content, 0)) content.clear();
    return;
  }
  // Update and inform files are copied in pieces (an update may be larger than this
  // process can hold at once), under a name of their own until complete.
  const int64_t size = FileSizeByName(source);
  if (size <= 0) return;  // nothing to copy: "File Not Found" follows
  const std::string part = target + ".part";
  if (!CopyFileStart(source, size, part, "") || !MoveFileExA(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileA(part.c_str());
    error = target + " --- Error writing file";
    return;
  }
  if (visible) ShowFolderCopyProgress();
}

void FetchFromWeb(const std::string& url, const std::string& target, bool manualCheck, bool visible,
                  std::string& content, std::string& error) {
  const bool shown = visible || manualCheck;
  if (shown) PauseForEye(kStatusBeforeTransferMs);
  SetDownloadAbort(false);
  const uintptr_t parent = manualCheck ? MainWindowOwner() : 0;
  // A description comes into memory, so an endless answer must end at a limit; an update
  // or inform file goes to its file.
  DownloadFile(parent, url, target, content, &GetProgressReporter(), error,
               target.empty() ? kMaxUpdateDescriptionBytes : kNoContentLimit);
  if (shown) PauseForEye(kFullBarAfterTransferMs);
}

// Why a fetched file does not match the SHA-256 its description names, or empty when
// it does or when no SHA-256 is named (descriptions of older builders name none; an agent
// with a public key has already refused a description without one).
std::string PayloadHashProblem(const std::string& target, const std::string& expected) {
  if (expected.empty()) return "";
  std::string actual, why;
  if (!IsSha256Text(expected)) why = "the update description names a damaged SHA-256";
  else if (!Sha256File(target, actual, why)) why = "its SHA-256 could not be computed: " + why;
  else if (!SameSha256(actual, expected)) why = "SHA-256 " + actual + " is not the " + expected + " announced";
  if (why.empty()) return "";
  DbgPid() << " DownloadFileAU: refused " << target << ": " << why << '\n';
  return ExtractFileName(target) + " was refused: " + why + ".";
}

// Why a fetched update file must not run, or empty when it may: it is a package of this
// product (its token is the agent's own) of about the size announced, when one is. A cut
// file has no trailer and so no token; an agent without a token accepts no file at all.
std::string UpdateFileProblem(const std::string& target) {
  const TGFileInfo fetched(target);
  if (!fetched.HasPackage() || !fetched.SameUpdateToken(StartupInfo())) return "Bad Secret Token!";
  const TUpdateDescription d = Description();
  // A description without a size lets any size through, as the question before it did.
  if (d.SizeOfUpdateFile() > 0 && !UpdateFileSizeOk(FileSizeByName(target), d.SizeOfUpdateFile()))
    return UpdateOfferReason(kAUSizeError);
  return PayloadHashProblem(target, d.SHA256OfUpdateFile());
}

// The inform file carries the agent's token in its header.
std::string InformFileProblem(const std::string& target) {
  std::string text;
  if (!ReadFilePart(target, 0, text, 0) || !InformTokenMatches(text, StartupInfo()))
    return "Bad Secret Token!";
  return PayloadHashProblem(target, Description().SHA256OfInformFile());
}

// ---- Signed update descriptions (a package that carries a public key) ----

// The signature lies beside the description: its address + ".sig", read from the same
// folder or fetched from the same server. Empty when there is none.
std::string FetchSignatureText(const std::string& source, bool fromFolder) {
  const std::string sigSource = source + kSignatureSuffix;
  std::string text, error;
  if (fromFolder) {
    if (FileSizeByName(sigSource) > kMaxSignatureTextBytes || !ReadFilePart(sigSource, 0, text, 0)) text.clear();
    return text;
  }
  DownloadFile(0, sigSource, "", text, nullptr, error, kMaxSignatureTextBytes);
  return error.empty() ? text : std::string();
}

// The UTC time in the seconds of Freshness.h.
int64_t NowUtcSeconds() {
  SYSTEMTIME st;
  GetSystemTime(&st);
  return SecondsOfDateTime({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond});
}

uint64_t AcceptedSerial() {
  uint64_t serial = 0;
  return ParseSerial(TSavedDescription(AgentSavedPath()).AcceptedSerial(), serial) ? serial : 0;
}

// The description's Expires and Serial against the clock and the serial accepted.
TFreshness FreshnessOf(const TUpdateDescription& d) {
  return {d.Expires(), d.Serial(), NowUtcSeconds(), AcceptedSerial()};
}

// The signature of the description stored beside the agent, kept so that a probe
// answered "304 Not Modified" can check the saved copy again.
std::string SavedSignaturePath() { return AgentDescriptionPath() + kSignatureSuffix; }

// Why a keyed agent must not act on the fetched description, empty when it may: it is
// signed with one of the package's keys, it has not expired and its serial is not lower
// than one accepted (a stale description replayed by a mirror), it is not older than
// the installed version, and it names the SHA-256 of the file it announces (the
// signature then covers that file too). staged is the text in a file of its own, read as
// the agent reads it before it takes the saved one's place.
std::string SignedDescriptionProblem(const std::string& content, const std::string& signature,
                                     const std::string& staged) {
  std::string why;
  if (!VerifySignedText(StartupInfo().UpdatePublicKey(), content, signature, why)) return why;
  const TUpdateDescription d(staged);
  why = FreshnessProblem(FreshnessOf(d));
  if (!why.empty()) return why;
  const int32_t installed = TSavedDescription(AgentSavedPath()).VersionOriginal();
  if (installed > 0 && d.VersionNew() < installed)
    return "VersionNew " + std::to_string(d.VersionNew()) + " is older than the installed version " +
           std::to_string(installed) + " (an old description replayed)";
  if (!IsSha256Text(d.FetchFileSha256()))
    return std::string("it names no SHA-256 of the ") + (d.InformMode() ? "inform file" : "update file");
  return "";
}

}  // namespace

std::string AgentSavedPath() { return SavedDescriptionPath(OwnExeName(), StartupInfo()); }
std::string AgentDescriptionPath() { return UpdateDescriptionPath(OwnExeName(), StartupInfo()); }

bool WriteWholeFile(const std::string& target, const std::string& data) {
  const std::string part = target + ".part";
  if (!WriteFileData(part, data, 0, false, nullptr)) {
    DeleteFileA(part.c_str());
    return false;
  }
  if (!MoveFileExA(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileA(part.c_str());
    return false;
  }
  return true;
}

TAgentFetch::TAgentFetch() : state_(new TState) {}
TAgentFetch::~TAgentFetch() { End(); }

void TAgentFetch::End() {
  state_->held.Reset();
  const bool made = !state_->folder.empty();
  state_->folder.clear();
  RemoveMadeTempSetupFolder();
  if (made) TSavedDescription(AgentSavedPath()).SetRunFolder("");
}

void TAgentFetch::RemoveLeftRunFolder() {
  const TSavedDescription saved(AgentSavedPath());
  const std::string folder = TrimText(saved.RunFolder());
  if (folder.empty()) return;
  // The saved description names it; remove only what this agent can have made there: a
  // folder "SETUP_..." right inside the temporary folder, not a link, whatever the file says.
  const std::string name = ExtractFileName(folder);
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  const bool ours = SameText(ExtractFilePath(folder), TempDir(true)) && name.rfind("SETUP_", 0) == 0 &&
                    IsSafeEntryName(name) && attributes != INVALID_FILE_ATTRIBUTES &&
                    (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (ours && DeleteDirTree(folder, true, nullptr)) {
    DbgPid() << " Agent: removed what a dead run left: " << folder << '\n';
    AgentLog("Removed what a dead run left: " + folder);
  } else if (attributes != INVALID_FILE_ATTRIBUTES) {
    DbgPid() << " Agent: left alone, not a run folder of this agent: " << folder << '\n';
  }
  saved.SetRunFolder("");
}

namespace {

// The folder this probe fetches into: a fetched file never lands on, or deletes,
// anything that was there, least of all a file of the product
// ("NameOfUpdateFile=MelvoxDemo.exe"). Empty when none can be made.
std::string FetchFolder(std::string& folder) {
  if (folder.empty() && !TempSetupFolder().empty()) {
    folder = MakeFreshFolder(TempSetupFolder() + "\\DL_" + RandomNumberText(10000, 99999));
    // Recorded, so that a start after a killed run removes what it left.
    if (!folder.empty()) TSavedDescription(AgentSavedPath()).SetRunFolder(TempSetupFolder());
  }
  return folder;
}

// Why a fetched description must not take the saved one's place; a keyed agent checks it
// from a file of the probe's own first. Empty when it may.
std::string DescriptionProblem(const std::string& content, const std::string& source, bool fromFolder,
                               std::string& folder, std::string& signature) {
  if (StartupInfo().UpdatePublicKey().empty()) return "";
  if (FetchFolder(folder).empty()) return "no private folder for its checks could be made";
  const std::string staged = folder + "\\" + ExtractFileName(AgentDescriptionPath());
  if (!WriteWholeFile(staged, content)) return "it could not be written for its checks";
  signature = FetchSignatureText(source, fromFolder);
  const std::string why = SignedDescriptionProblem(content, signature, staged);
  DeleteFileA(staged.c_str());
  return why;
}

// What a keyed agent keeps of a description it accepted: its signature beside it (for a
// later "304 Not Modified") and the highest serial. False when the signature cannot be
// kept; the description is then not stored either.
bool KeepSignedDescription(const std::string& signature) {
  if (!WriteWholeFile(SavedSignaturePath(), signature)) return false;
  const TUpdateDescription d(AgentDescriptionPath());
  const TFreshness f = FreshnessOf(d);
  if (SerialToKeep(f) != f.acceptedSerial) TSavedDescription(AgentSavedPath()).SetAcceptedSerial(std::to_string(SerialToKeep(f)));
  return true;
}

void ForgetValidators() {
  const TSavedDescription saved(AgentSavedPath());
  if (!saved.InfoETag().empty() || !saved.InfoLastModified().empty()) saved.SetInfoValidators("", "");
}

// Nothing stale or unchecked stays beside the agent: the description, its signature and
// the validators that would ask the server about it go together.
void ForgetSavedDescription() {
  DeleteFileA(AgentDescriptionPath().c_str());
  DeleteFileA(SavedSignaturePath().c_str());
  ForgetValidators();
}

// The fetched description replaces the saved one only when it is sound; otherwise the
// saved one is removed, so that nothing unchecked or stale is read in its place.
TFetchResult StoreDescription(TFetchResult r, const std::string& content, bool fromFolder,
                              std::string& folder) {
  const std::string local = AgentDescriptionPath();
  const bool keyed = !StartupInfo().UpdatePublicKey().empty();
  std::string signature;
  if (r.error.empty() && !content.empty()) HtmlErrorPageMessage("", content, r.source, "", false, r.error);
  if (r.error.empty() && !content.empty()) {
    const std::string why = DescriptionProblem(content, r.source, fromFolder, folder, signature);
    if (!why.empty()) {
      r.end = TFetchEnd::Refused;
      r.error = "The update description " + r.source + " was refused: " + why + ".";
    } else if (!WriteWholeFile(local, content) || (keyed && !KeepSignedDescription(signature))) {
      r.error = "The update description could not be written to " + local + ": " + LastErrorText();
    } else {
      r.end = TFetchEnd::Fetched;
      // Validators belong to a copy from the server; the web probe sets them after this.
      if (fromFolder) ForgetValidators();
      if (!StartupInfo().UpdatePublicKey().empty()) {
        DbgPid() << " DownloadFileAU: signature OK: " << r.source << kSignatureSuffix << '\n';
        AgentLog("Signature OK: " + r.source + kSignatureSuffix);
      }
      return r;
    }
  }
  ForgetSavedDescription();
  if (!r.error.empty()) {
    DbgPid() << " DownloadFileAU: " << r.error << '\n';
    AgentLog("ERROR: " + r.error);
  }
  return r;
}

// A probe answered "304 Not Modified": the saved copy stands. A keyed agent checks it
// again as if it had just come (its signature, its expiry), since a copy that was fresh
// yesterday may have expired since.
TFetchResult KeepUnchangedDescription(TFetchResult r) {
  DbgPid() << " DownloadFileAU: 304 Not Modified, the saved description stands: " << r.source << '\n';
  AgentLog("304 Not Modified: the saved description stands");
  std::string why;
  if (!StartupInfo().UpdatePublicKey().empty()) {
    std::string content, signature;
    const std::string local = AgentDescriptionPath();
    if (!ReadFilePart(local, 0, content, 0) || !ReadFilePart(SavedSignaturePath(), 0, signature, 0))
      why = "the saved copy cannot be read";
    else
      why = SignedDescriptionProblem(content, signature, local);
  }
  if (why.empty()) {
    r.end = TFetchEnd::Fetched;
    return r;
  }
  r.end = TFetchEnd::Refused;
  r.error = "The update description " + r.source + " was refused: " + why + ".";
  ForgetSavedDescription();
  DbgPid() << " DownloadFileAU: " << r.error << '\n';
  AgentLog("ERROR: " + r.error);
  return r;
}

// A server that asks for rest (503 or 429 with Retry-After) gets no probe from this
// installation before then; the saved copy and its validators stay for the next probe.
TFetchResult Postpone(TFetchResult r, const TConditionalAnswer& a) {
  int64_t wait = 0;
  RetryAfterSeconds(a.retryAfter, NowUtcSeconds(), wait);
  // One second more: the agent's clock counts whole seconds, rounded, and a rest cut
  // short by the rounding would reach the server before it asked.
  TSavedDescription(AgentSavedPath()).SetProbeNotBefore(NowSeconds() + wait + 1);
  r.error = "The update server is busy (HTTP " + std::to_string(a.status) + "): the next probe waits " +
            std::to_string(wait) + " s (Retry-After: " + TrimText(a.retryAfter) + ")";
  DbgPid() << " DownloadFileAU: postponed: " << r.error << '\n';
  AgentLog("Postponed: " + r.error);
  return r;
}

// The description over the web: asked with the validators of the saved copy when there is
// one (and, for a keyed agent, its signature), so that "nothing new" is a 304 without a body.
TFetchResult ProbeDescription(TFetchResult r, bool manualCheck, std::string& folder) {
  const TSavedDescription saved(AgentSavedPath());
  const bool keyed = !StartupInfo().UpdatePublicKey().empty();
  TValidators v;
  if (IsFile(AgentDescriptionPath()) && (!keyed || IsFile(SavedSignaturePath())))
    v = {saved.InfoETag(), saved.InfoLastModified()};
  const std::string headers = ConditionalRequestHeaders(v);
  if (manualCheck) PauseForEye(kStatusBeforeTransferMs);
  SetDownloadAbort(false);
  TConditionalAnswer a;
  const uintptr_t parent = manualCheck ? MainWindowOwner() : 0;
  ConditionalDownload(parent, r.source, headers, kMaxUpdateDescriptionBytes, &GetProgressReporter(), a);
  if (manualCheck) PauseForEye(kFullBarAfterTransferMs);
  AgentLog("Download END:   " + r.source);
  int64_t wait = 0;
  if (a.status == 304 && !headers.empty()) return KeepUnchangedDescription(r);
  if (IsPostponingStatus(a.status) && RetryAfterSeconds(a.retryAfter, NowUtcSeconds(), wait)) return Postpone(r, a);
  r.error = a.status == 304 ? r.source + " --- answered 304 Not Modified to an unconditional request" : a.error;
  r = StoreDescription(r, a.content, false, folder);
  if (r.ok()) saved.SetInfoValidators(SafeHeaderValue(a.etag), SafeHeaderValue(a.lastModified));
  return r;
}

// Where an update or inform file of this name is fetched to; empty, with the reason in
// error, when the name is no plain file name or no private folder can be made.
std::string FetchTarget(const std::string& name, std::string& folder, std::string& error) {
  const std::string why = PlainFileNameProblem(name);
  if (!why.empty()) {
    error = "The update description names no plain file name to fetch: \"" + name + "\" (" + why + ")";
  } else if (FetchFolder(folder).empty()) {
    error = "No private folder for the download could be made in " + TempSetupFolder();
  } else {
    return folder + "\\" + name;
  }
  DbgPid() << " DownloadFileAU: refused: " << error << '\n';
  return "";
}

}  // namespace

TFetchResult TAgentFetch::Fetch(const TFetchContext& context, const std::string& locationIn,
                                const std::string& nameIn, TFetchKind kind) {
  TFetchResult r;
  const std::string name = ExtractFileName(nameIn);
  const std::string location = context.testMode ? context.testFolder : locationIn;
  r.source = location + "\\" + name;
  DbgPid() << " DownloadFileAU: " << r.source << '\n';
  AgentLog("TestMode=" + BoolText(context.testMode));
  AgentLog("Download START: " + r.source);
  state_->held.Reset();  // one fetched file at a time

  std::string target;
  if (kind != TFetchKind::Description) {
    target = FetchTarget(name, state_->folder, r.error);
    if (target.empty()) {
      r.end = TFetchEnd::Refused;  // the cycle reports it
      return r;
    }
    DbgPid() << " DownloadFileAU: into " << target << '\n';
  }
  const TUpdateDescription d = Description();
  const bool visible = kind == TFetchKind::UpdateFile && d.RequestConfirmationBeforeDownload() && !context.manualCheck;
  if (visible) ShowMainWindow(TWindowShow::Show);
  const TAgentMsgBox look = GetAgentMsgBox(AgentSavedPath());
  const char* statusKey = kind == TFetchKind::Description ? "s31" : kind == TFetchKind::UpdateFile ? "s32" : "s33";
  SetStatusText(GetAgentText(statusKey), look.fontName, look.charset, look.fontSize);

  std::string content, reason;
  const bool fromFolder = IsFile(r.source);
  if (kind == TFetchKind::Description && !fromFolder && !context.testMode && InternetConnected(reason)) {
    r.source = location + "/" + name;
    return ProbeDescription(r, context.manualCheck, state_->folder);
  }
  if (fromFolder) {
    FetchFromFolder(r.source, target, kind, visible, content, r.error);
  } else if (!context.testMode && InternetConnected(reason)) {
    r.source = location + "/" + name;
    FetchFromWeb(r.source, target, context.manualCheck, visible, content, r.error);
  }
  if (visible) ShowMainWindow(TWindowShow::Hide);
  AgentLog("Download END:   " + r.source);

  if (kind == TFetchKind::Description) return StoreDescription(r, content, fromFolder, state_->folder);

  // Nothing fetched is no file, whatever the source said. A failed transfer never leaves
  // a file under the target's name (a partial download stays under its own name, a
  // folder copy is renamed when complete).
  if (r.error.empty() && !IsFile(target)) r.error = r.source + " --- File Not Found !";
  if (!r.error.empty()) return r;
  // Held from here on: what is checked is what runs.
  state_->held.Reset(HoldFileUnchanged(target));
  std::string problem;
  if (!state_->held) problem = "it cannot be held unchanged for its checks: " + LastErrorText();
  else problem = kind == TFetchKind::UpdateFile ? UpdateFileProblem(target) : InformFileProblem(target);
  if (problem.empty()) {
    r.end = TFetchEnd::Fetched;
    r.path = target;
    return r;
  }
  state_->held.Reset();
  r.end = TFetchEnd::Refused;
  HtmlErrorPageMessage(target, "", r.source, problem, false, r.error);
  DeleteFileA(target.c_str());
  return r;  // the cycle reports it
}
