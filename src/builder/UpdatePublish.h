// Publishing an update: the update description (".info") that installed agents fetch,
// written for an update setup built by this builder, and the inform file that carries a
// notice with the package's update token. Both are checked as the agent will read them,
// so a vendor finds a wrong key, a bad value or a missing token here, not in the field.
#pragma once
#include <string>
#include <utility>
#include <vector>

// The update description for the update setup at setupPath (its file name, size and
// SHA-256 go into NameOfUpdateFile, SizeOfUpdateFile and SHA256OfUpdateFile), with the
// [NewSetup] values given as KEY=VALUE (each once; DownloadURL_UPDATE, the http(s) address
// of the update's folder, and VersionNew are required; RequestConfirmationBeforeDownload
// is 1 unless given). False with why when a key is unknown or given twice, a value does
// not read as its type, RunningProcess is no full path and starts with no folder macro,
// the file is missing or no setup, or the setup carries no update token (the agent
// refuses an update file without the right one).
bool WriteUpdateDescription(const std::string& setupPath,
                            const std::vector<std::pair<std::string, std::string>>& values,
                            std::string& text, std::string& why);

// The update description of a notice: [General] AutoInform=1 and the [AutoInform] keys
// given as KEY=VALUE (DownloadURL_UPDATE, VersionNew and Stamp go to [NewSetup];
// DownloadURL_UPDATE, NameOfInformFile and VersionNew are required), with the size and
// SHA-256 of the inform file's bytes.
bool WriteInformDescription(const std::vector<std::pair<std::string, std::string>>& values,
                            const std::string& informFile, std::string& text, std::string& why);

// An inform file: the package's update token (plain; stored scrambled) in the header,
// then the body; with scramble the whole text is scrambled behind "Scrambled=01".
std::string MakeInformFile(const std::string& plainToken, const std::string& body, bool scramble);

// Writes text to path through a temporary file beside it and one rename, so that a
// failed write leaves nothing half-written; false with why.
bool WritePublishedFile(const std::string& path, const std::string& text, std::string& why);

// What a signed description says of its freshness: Expires (from --expires, when given)
// and Serial (from --serial, else the clock).
struct TFreshOptions {
  std::string expires;
  std::string serial;
};

// The description text with [NewSetup] Expires and Serial set, replacing any there; a
// text without [NewSetup] (an inform file) is returned as it is.
std::string WithFreshness(const std::string& text, const TFreshOptions& fresh);
