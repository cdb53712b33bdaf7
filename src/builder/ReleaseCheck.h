// The release checker: what `melvox-pack check` does before a release goes out. It reads
// a published update location as an installed agent will (the description, its .sig, the
// file it announces) and asks the server what a fleet relies on (HEAD with the length,
// ranges for a resumed download, a validator and a 304 for a cheap probe). Each check
// gives one line; any failure fails the release.
//
// The transfers come from the caller (libcurl in melvox-pack on Linux), so that the checks
// themselves run the same against a folder, a server or a table of answers in a test.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct THttpAnswer {
  long status = 0;                            // 0: no answer (error says why)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;    // the body; saved to a file: its first kAnswerHeadBytes only
  int64_t length = 0;  // the body's bytes, wherever they went
  std::string error;
  std::string Header(const std::string& name) const;
};
// What an answer saved to a file keeps in memory: enough to tell an error page.
constexpr size_t kAnswerHeadBytes = 4096;
// method ("GET", "HEAD"), url, extra request header lines ("Range: bytes=0-99"), and a
// file to write the body into (empty: the body stays in memory). An update setup can be
// larger than memory allows, so the announced file goes to a file.
using THttpFetch = std::function<THttpAnswer(const std::string& method, const std::string& url,
                                             const std::vector<std::string>& headers,
                                             const std::string& saveTo)>;

struct TCheckLine {
  bool ok = true;
  std::string name;  // "description", "signature", ...
  std::string text;  // what was found, or why it fails
};

struct TReleaseCheckInput {
  std::string location;   // the update location: an http(s) address or a folder
  std::string setupPath;  // the setup whose agents will read the release
  std::string keysText;   // public keys ("P256:...", comma-separated); empty: the setup's own
  int64_t nowUtc = 0;     // seconds as in agent/Freshness.h
};

// Runs every check; lines get one entry per check, in order. True when all passed.
bool CheckRelease(const TReleaseCheckInput& in, const THttpFetch& fetch, std::vector<TCheckLine>& lines);

// The value of key in section of a settings text, as the agent's profile reader gives
// it: names without regard to letter case, the first occurrence, blanks around it and
// one pair of enclosing quotes removed; empty when absent.
std::string IniTextValue(const std::string& text, const std::string& section, const std::string& key);
