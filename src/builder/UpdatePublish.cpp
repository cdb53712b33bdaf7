#include "builder/UpdatePublish.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "agent/Process.h"
#include "package/PackX.h"
#include "support/Digest.h"
#include "support/StdFile.h"
#include "support/Utils.h"
#include "support/VnSUB.h"

namespace {

enum class TKind { Text, Int32, Bool };

struct TKey {
  const char* name;
  TKind kind;
};

// The [NewSetup] keys a vendor sets; name and size of the update file are measured.
constexpr TKey kNewSetupKeys[] = {
    {"DownloadURL_UPDATE", TKind::Text},
    {"RequestConfirmationBeforeDownload", TKind::Bool},
    {"RequestConfirmationBeforeDownloadForce", TKind::Bool},
    {"RequestConfirmationBeforeInstall", TKind::Bool},
    {"RequestConfirmationBeforeInstallForce", TKind::Bool},
    {"BackgroundUpdate", TKind::Bool},
    {"ShutDownMethod", TKind::Text},
    {"RestartProcess", TKind::Bool},
    {"InformFinish", TKind::Bool},
    {"RunningProcess", TKind::Text},
    {"ProgramName", TKind::Text},
    {"VersionNew", TKind::Int32},
    {"Stamp", TKind::Int32},
    {"ValidVersions", TKind::Text},
    {"RemoveStartUpShortcut", TKind::Bool},
    {"RemoveCheckForNewUpdateShortcut", TKind::Bool},
};

// The [NewSetup] keys of a notice's description.
constexpr TKey kInformNewSetupKeys[] = {
    {"DownloadURL_UPDATE", TKind::Text},
    {"VersionNew", TKind::Int32},
    {"Stamp", TKind::Int32},
};

constexpr TKey kAutoInformKeys[] = {
    {"DownloadURL_INFORM", TKind::Text},
    {"NameOfInformFile", TKind::Text},
    {"AutoInformW", TKind::Int32},
    {"AutoInformH", TKind::Int32},
};

template <size_t N>
const TKey* FindKey(const TKey (&keys)[N], const std::string& name) {
  for (const TKey& k : keys)
    if (SameText(k.name, name)) return &k;
  return nullptr;
}

template <size_t N>
std::string KeyList(const TKey (&keys)[N]) {
  std::string list;
  for (const TKey& k : keys) list += std::string(list.empty() ? "" : ", ") + k.name;
  return list;
}

// The same key twice would leave the agent reading only the first: surely a mistake.
bool NoKeyTwice(const std::vector<std::pair<std::string, std::string>>& values, std::string& why) {
  for (size_t i = 0; i < values.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (SameText(values[i].first, values[j].first))
        return why = values[i].first + " is given twice", false;
  return true;
}

bool StartsWithText(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// The agent appends "/" and the file's name to DownloadURL_UPDATE: it is the folder's
// address on a web server, never the file's own.
bool CheckUpdateLocation(const std::string& url, const std::string& fileName, std::string& why) {
  const bool http = StartsWithText(url, "http://") || StartsWithText(url, "https://");
  const size_t host = url.find("//") + 2;
  if (!http || host >= url.size() || url[host] == '/')
    return why = "DownloadURL_UPDATE is the http:// or https:// address of the folder that holds the update, "
                 "not \"" + url + "\"",
           false;
  std::string folder = url;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  if (!fileName.empty() && folder.size() > fileName.size() &&
      SameText(folder.substr(folder.size() - fileName.size()), fileName) &&
      folder[folder.size() - fileName.size() - 1] == '/')
    return why = "DownloadURL_UPDATE names the folder, not the file: the agent appends /" + fileName +
                 " itself (" + url + " would fetch " + folder + "/" + fileName + ")",
           false;
  return true;
}

// The product is found, ended and restarted by its whole path; a bare name is found
// nowhere (or anywhere), so it must be a full path or start with a folder macro.
bool CheckRunningProcess(const std::string& path, std::string& why) {
  const bool drive = path.size() > 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                     path[2] == '\\';
  const bool unc = path.size() > 2 && path[0] == '\\' && path[1] == '\\';
  const size_t close = path.find('>');
  const bool macro = path.size() > 2 && path[0] == '<' && close != std::string::npos && close > 1 &&
                     close + 1 < path.size() && path[close + 1] == '\\';
  if (drive || unc || macro) return true;
  return why = "RunningProcess is the product's full path (C:\\...\\Product.exe) or starts with a folder "
               "macro (<InstallDir>\\Product.exe), not \"" + path + "\"",
         false;
}

// Booleans are true only for the exact text "1", so anything but "0" or "1" is a
// mistake that would silently read as false.
bool CheckValue(const TKey& key, const std::string& value, std::string& why) {
  int64_t n = 0;
  if (key.kind == TKind::Bool && value != "0" && value != "1")
    return why = std::string(key.name) + " is 0 or 1, not \"" + value + "\"", false;
  if (key.kind == TKind::Int32 &&
      (!SUB::ParseInt(value, n) || n < INT32_MIN || n > INT32_MAX))
    return why = std::string(key.name) + " is a whole number, not \"" + value + "\"", false;
  if (value.find_first_of("\r\n") != std::string::npos)
    return why = std::string(key.name) + " holds a line break", false;
  // Any other text only waits for the product to end by itself: surely a typing error.
  if (SameText(key.name, "ShutDownMethod") &&
      ShutDownMethodFromText(value) == TShutDownMethod::WaitOnly)
    return why = "ShutDownMethod is one of \"Issue a Message Box\", \"Using WM_CLOSE\", "
                 "\"Using WM_QUIT\", \"Using Terminate Process\", \"Don't Shut Down\"",
           false;
  return true;
}

std::string Line(const std::string& key, const std::string& value) {
  return key + "=" + value + "\r\n";
}

const std::string* ValueOf(const std::vector<std::pair<std::string, std::string>>& values,
                           const char* key) {
  for (const auto& kv : values)
    if (SameText(kv.first, key)) return &kv.second;
  return nullptr;
}

}  // namespace

bool WriteUpdateDescription(const std::string& setupPath,
                            const std::vector<std::pair<std::string, std::string>>& values,
                            std::string& text, std::string& why) {
  text.clear();
  TFilePtr f = OpenStdFile(setupPath, "rb");
  if (!f) return why = setupPath + " does not exist or cannot be read", false;
  const int64_t size = FileSize64(f.get());
  f.reset();
  const TGFileInfo setup(setupPath);
  if (!setup.HasPackage()) return why = setupPath + " is no setup package", false;
  std::string token;
  // A missing token unscrambles to a random number, so ask whether one is stored at all.
  if (!DecodeToken(setup.UpdateToken(false), token) || token.empty())
    return why = setupPath + " carries no update token ([Settings] UpdateToken or --token): "
                 "agents refuse an update file without the token of their own package",
           false;
  if (size < 0 || size > INT32_MAX) return why = setupPath + ": its size does not fit the description", false;
  if (!NoKeyTwice(values, why)) return false;
  for (const auto& kv : values) {
    if (SameText(kv.first, "NameOfUpdateFile") || SameText(kv.first, "SizeOfUpdateFile") ||
        SameText(kv.first, "SHA256OfUpdateFile"))
      return why = kv.first + " is measured from the setup, not given", false;
    const TKey* key = FindKey(kNewSetupKeys, kv.first);
    if (!key)
      return why = "unknown key " + kv.first + " of [NewSetup] (known: " + KeyList(kNewSetupKeys) + ")", false;
    if (!CheckValue(*key, kv.second, why)) return false;
  }
  for (const char* required : {"DownloadURL_UPDATE", "VersionNew"})
    if (!ValueOf(values, required)) return why = std::string(required) + " is required", false;
  const std::string fileName = ExtractFileName(setupPath);
  if (!CheckUpdateLocation(*ValueOf(values, "DownloadURL_UPDATE"), fileName, why)) return false;
  if (const std::string* running = ValueOf(values, "RunningProcess"); running && !CheckRunningProcess(*running, why))
    return false;
  std::string sha256;
  if (!Sha256File(setupPath, sha256, why)) return false;
  std::string body = Line("NameOfUpdateFile", fileName) + Line("SizeOfUpdateFile", std::to_string(size)) +
                     Line("SHA256OfUpdateFile", sha256);
  for (const auto& kv : values) body += Line(FindKey(kNewSetupKeys, kv.first)->name, kv.second);
  // Ending a running product and updating it unasked is the vendor's choice to make.
  if (!ValueOf(values, "RequestConfirmationBeforeDownload")) body += Line("RequestConfirmationBeforeDownload", "1");
  text = "[NewSetup]\r\n" + body;
  return true;
}

bool WriteInformDescription(const std::vector<std::pair<std::string, std::string>>& values,
                            const std::string& informFile, std::string& text, std::string& why) {
  text.clear();
  if (!NoKeyTwice(values, why)) return false;
  std::string newSetup, inform;
  for (const auto& kv : values) {
    // A keyed agent compares VersionNew with the installed version, so a notice carries
    // it (and its Stamp) in [NewSetup] beside the location.
    if (const TKey* key = FindKey(kInformNewSetupKeys, kv.first)) {
      if (!CheckValue(*key, kv.second, why)) return false;
      newSetup += Line(key->name, kv.second);
      continue;
    }
    const TKey* key = FindKey(kAutoInformKeys, kv.first);
    if (!key)
      return why = "unknown key " + kv.first + " of [AutoInform] (known: " + KeyList(kAutoInformKeys) + ", " +
                   KeyList(kInformNewSetupKeys) + ")",
             false;
    if (!CheckValue(*key, kv.second, why)) return false;
    inform += Line(key->name, kv.second);
  }
  const std::string* location = ValueOf(values, "DownloadURL_UPDATE");
  if (!location) return why = "DownloadURL_UPDATE is required", false;
  if (!ValueOf(values, "NameOfInformFile")) return why = "NameOfInformFile is required", false;
  if (!ValueOf(values, "VersionNew"))
    return why = "VersionNew is required: an agent shows a notice only for a version above the installed one",
           false;
  if (!CheckUpdateLocation(*location, *ValueOf(values, "NameOfInformFile"), why)) return false;
  text = "[General]\r\nAutoInform=1\r\n\r\n[NewSetup]\r\n" + newSetup + "\r\n[AutoInform]\r\n" + inform +
         Line("SizeOfInformFile", std::to_string(informFile.size()));
  std::string digest;
  if (!Sha256Of(informFile, digest)) return why = "no SHA-256 could be computed", false;
  text += Line("SHA256OfInformFile", LowerHex(digest));
  return true;
}

std::string MakeInformFile(const std::string& plainToken, const std::string& body, bool scramble) {
  // Field 0, the token, two fields the agent skips, then the body (which may hold "|").
  const std::string text = "|" + ScrambleToken(plainToken) + "|||" + body;
  return scramble ? ScrambleText(text, TScramble::Scramble, false) : text;
}

bool WritePublishedFile(const std::string& path, const std::string& text, std::string& why) {
  const std::string tmp = path + ".part";
  {
    TFilePtr f = OpenStdFile(tmp, "wb");
    if (!f) return why = "cannot write " + tmp + ": " + std::strerror(errno), false;
    if (std::fwrite(text.data(), 1, text.size(), f.get()) != text.size() || std::fflush(f.get()) != 0) {
      why = "cannot write " + tmp + ": " + std::strerror(errno);
      f.reset();
      std::remove(tmp.c_str());
      return false;
    }
  }
#ifdef _WIN32
  std::remove(path.c_str());  // rename does not replace on Windows
#endif
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    why = "cannot rename the finished file to " + path + ": " + std::strerror(errno);
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

// The description text with [NewSetup] Expires and Serial set, replacing any there; a
// text without [NewSetup] (an inform file) is returned as it is.
std::string WithFreshness(const std::string& text, const TFreshOptions& fresh) {
  // Section names in any letter case, as the agent's profile reader takes them.
  if (LowerCase(text).find("[newsetup]") == std::string::npos) return text;
  const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::string keys = "Serial=" + fresh.serial + eol;
  if (!fresh.expires.empty()) keys = "Expires=" + fresh.expires + eol + keys;
  // Written at the end of the section's keys, before a blank line or the next section.
  std::string out;
  bool inNewSetup = false, written = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    at = end;
    const std::string trimmed = TrimText(line);
    if (inNewSetup && !written && (trimmed.empty() || trimmed[0] == '[')) {
      out += keys;
      written = true;
    }
    if (!trimmed.empty() && trimmed[0] == '[') inNewSetup = SameText(trimmed, "[NewSetup]");
    const std::string key = TrimText(trimmed.substr(0, trimmed.find('=')));
    // A new signature keeps the expiry written before unless another is asked for.
    if (inNewSetup && SameText(key, "Expires") && fresh.expires.empty()) {
      keys = line.back() == '\n' ? line + keys : line + eol + keys;
      continue;
    }
    if (inNewSetup && (SameText(key, "Expires") || SameText(key, "Serial"))) continue;
    if (inNewSetup && at >= text.size() && line.back() != '\n') line += eol;
    out += line;
  }
  if (!written) out += keys;
  return out;
}
