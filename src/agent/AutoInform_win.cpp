// The auto-inform run of the agent: fetch the inform file, check its token, show its
// body in the inform dialog and record its version as seen once it has been shown.
#include <windows.h>

#include <string>

#include "agent/AutoInform.h"
#include "language/LangRes0.h"
#include "package/PackX.h"
#include "setup/UpdateInfo.h"
#include "support/Files.h"
#include "support/Utils.h"
#include "support/VnDebug.h"
#include "ui/MainWindowParts.h"
#include "ui/StubInformDlg.h"

namespace {

constexpr int kInformFileKind = 3;
constexpr int kAgentStateFetching = 2;
constexpr int kNotifyInformFetch = 41;
// Room for the inform file's header (marker, token and two fields) beyond its body.
constexpr size_t kInformHeaderRoom = 4096;

void Marker(int step) { DbgPid() << " ==== PerformAutoInform-" << step << " ====\n"; }

// Step 3: the fetch, with the agent state and the listener told around it.
bool FetchInformFile(const TAutoInformRun& run, const TUpdateDescription& desc, std::string& path) {
  Marker(2);
  if (run.setAgentState) run.setAgentState(kAgentStateFetching);
  NotifyListener(kNotifyInformFetch, 1);
  std::string error;
  const bool fetched = run.fetch && run.fetch(desc.DownloadURL_UPDATE(), desc.NameOfInformFile(),
                                              kInformFileKind, path, error);
  NotifyListener(kNotifyInformFetch, 2);
  if (!fetched) DbgPid() << " PerformAutoInform: not fetched: " << error << '\n';
  return fetched;
}

// Step 4: the fetched file's body. The fetch has checked the token already; it is
// checked again here so that a file left by any other way is never shown. False when
// the file cannot be read or its token is not the package's. refusal tells why a body
// that was read must not go to the dialog (InformBodyRefusal); a file too large for any
// such body is not read at all.
bool ReadInformBody(const TAutoInformRun& run, const std::string& path, std::string& body,
                    std::string& refusal) {
  Marker(3);
  refusal.clear();
  const int64_t size = FileSizeByName(path);
  if (size > static_cast<int64_t>(kMaxInformBodyBytes + kInformHeaderRoom)) {
    refusal = "the inform file has " + std::to_string(size) + " bytes, more than a notice may";
    return true;
  }
  std::string text;
  if (!ReadFilePart(path, 0, text, 0)) {
    DbgPid() << " PerformAutoInform: cannot read " << path << '\n';
    return false;
  }
  const TTokenHeader header = SplitTokenHeader(text);
  if (!header.tokenValid || !TokenIs(run.info.UpdateToken(false), header.token)) {
    DbgPid() << " PerformAutoInform: wrong token in " << path << '\n';
    AgentLog("ERROR: Bad Secret Token! " + path);
    return false;
  }
  body = header.body;
  refusal = InformBodyRefusal(body);
  return true;
}

// A notice the dialog cannot take is not shown and, like a shown one, recorded as seen:
// otherwise every probe would fetch and refuse it again.
void RefuseNotice(const TUpdateDescription& desc, const std::string& savedPath, const std::string& path,
                  const std::string& refusal) {
  DbgPid() << " PerformAutoInform: notice not shown: " << refusal << ": " << path << '\n';
  AgentLog("ERROR: notice not shown: " + refusal + ": " + path);
  TSavedDescription(savedPath).SetVersionInformed(desc.VersionNew());
}

// Step 5: the dialog with the texts and font of the saved update description.
bool ShowNotice(const TAutoInformRun& run, const TUpdateDescription& desc,
                const std::string& savedPath, const std::string& body) {
  const TAgentMsgBox look = GetAgentMsgBox(savedPath);
  const std::string title = GetAgentTextFrom(savedPath, "s34", DefaultAgentText("s34"));
  const std::string caption = GetAgentTextFrom(savedPath, "s35", DefaultAgentText("s35"));
  return ShowInformDialog(run.mainWindow, title, caption, look.charset, look.fontSize,
                          look.fontName, false, desc.AutoInformH(), desc.AutoInformW(),
                          TrimText(desc.DownloadURL_INFORM()), body);
}

bool RunSteps(const TAutoInformRun& run) {
  const TUpdateDescription desc(UpdateDescriptionPath(run.exePath, run.info));
  const std::string savedPath = SavedDescriptionPath(run.exePath, run.info);
  if (desc.DownloadURL_UPDATE().empty() || desc.NameOfInformFile().empty()) return false;
  std::string path, body, refusal;
  if (!FetchInformFile(run, desc, path)) return false;
  if (!ReadInformBody(run, path, body, refusal)) return false;
  if (!refusal.empty()) {
    RefuseNotice(desc, savedPath, path, refusal);
    return false;
  }
  const bool shown = ShowNotice(run, desc, savedPath, body);
  // Recorded however the dialog was closed, so that the notice is not shown again; apart
  // from VersionOriginal, so that a notice (even a replayed one) never stands for an update.
  if (shown) TSavedDescription(savedPath).SetVersionInformed(desc.VersionNew());
  Marker(4);
  return shown;
}

}  // namespace

bool PerformAutoInform(const TAutoInformRun& run) {
  AgentLog("PerformAutoInform() - START ");
  bool result = false;
  Marker(1);
  result = RunSteps(run);
  AgentLog("PerformAutoInform() - END " + BoolText(result));
  return result;
}
