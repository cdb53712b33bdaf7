// Auto-inform: instead of an update, the update description announces a notice
// ([General] AutoInform = 1). The agent fetches the inform file, checks that it carries
// the package's update token and shows its body in the inform dialog; once shown,
// VersionOriginal is raised to VersionNew so that the notice is not shown again.
//
// The inform file (8-bit text), unscrambled first when it begins with "Scrambled=01":
//   field 0 (ignored) | update token, scrambled | field 2 | field 3 | body
// The body is everything after the fourth "|" and may hold "|" itself; a file with
// fewer than four "|" has an empty body.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

class TGFileInfo;

// ---- The inform file (portable) ----

struct TTokenHeader {
  // Field 1 passed through Unscramble: a damaged or missing token comes back as a
  // random number, which never equals a real token.
  std::string token;
  bool tokenValid = false;  // field 1 decoded as a token (token is not a random stand-in)
  std::string body;
};
TTokenHeader SplitTokenHeader(const std::string& text);
// True when the inform file carries a valid token equal to the package's own update
// token. A token of either that cannot be decoded never matches. The fetch of the inform
// file uses this to refuse (and delete) a file with a wrong token.
bool InformTokenMatches(const std::string& text, const TGFileInfo& own);
// The same against a plain token (never empty) known to be good: tools and tests. Not
// with TGFileInfo::UpdateToken(true), whose damaged token is a random stand-in.
bool InformTokenMatches(const std::string& text, const std::string& ownPlainToken);

// ---- The run (Windows) ----

// Fetches a file of the agent: url is the download location, fileName the file's name
// there; kind 3 is the inform file. True when it was fetched and its token matched; path
// then says where the file lies (a private folder of the probe's own), error gets the
// reason otherwise. The update cycle passes its own fetch (agent/AgentFetch.h).
using TInformFetch = std::function<bool(const std::string& url, const std::string& fileName, int kind,
                                         std::string& path, std::string& error)>;
// Sets the agent state that agent message 7 reports (2: fetching the inform file).
using TAgentStateSetter = std::function<void(int state)>;

struct TAutoInformRun {
  std::string exePath;                      // the running agent; its settings files lie beside it
  const TGFileInfo& info;                   // the startup descriptor (update token, file names)
  uintptr_t mainWindow = 0;                 // HWND of the stub's main window: the dialog's owner
  TInformFetch fetch;             // required
  TAgentStateSetter setAgentState;  // optional
};

// Fetches the inform file named by the update description beside the agent and shows its
// body in the inform dialog (or, for an empty body, opens DownloadURL_INFORM at once).
// True when the notice was shown; the saved update description then records VersionNew
// as the notice seen (VersionInformed), never as the installed version. Nothing is shown and the result is false when the
// description names no location or file, the fetch fails, or the token is not the
// package's. Writes " ==== PerformAutoInform-N ====" trace lines and the agent log's
// START/END lines; tells the status listener (41, 1) and (41, 2) around the fetch.
bool PerformAutoInform(const TAutoInformRun& run);
