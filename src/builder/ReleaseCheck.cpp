// The release checker's checks, over answers given by the caller.
#include "builder/ReleaseCheck.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "agent/AutoInform.h"
#include "agent/Freshness.h"
#include "agent/StubAU.h"
#include "net/InetHTTP.h"
#include "package/PackX.h"
#include "setup/UpdateInfo.h"
#include "support/Digest.h"
#include "support/StdFile.h"
#include "support/Utils.h"
#include "ui/StubInformDlg.h"

// Looks the name up exactly as given, so callers ask in lower case ("etag", "content-range") to
// match how the answer stores names; an absent header gives an empty text, the same as one sent
// empty.
std::string THttpAnswer::Header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

// Walks the text line by line, tracking whether the last section header seen names the wanted
// section, and returns at the first matching key in it; later duplicates are never reached.
std::string IniTextValue(const std::string& text, const std::string& section, const std::string& key) {
  bool in = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = TrimText(text.substr(at, end - at));
    // Steps past the newline; on the last line without one, at becomes size + 1 and the loop ends.
    at = end + 1;
    if (!line.empty() && line[0] == '[') {
      const size_t close = line.find(']');
      in = close != std::string::npos && SameText(line.substr(1, close - 1), section);
      continue;
    }
    const size_t eq = line.find('=');
    // Lines outside the section, without '=', or with another key are skipped; "  VersionNew = 7 "
    // matches key "versionnew" with value "7".
    if (!in || eq == std::string::npos || !SameText(TrimText(line.substr(0, eq)), key)) continue;
    std::string value = TrimText(line.substr(eq + 1));
    // Only a matching pair is removed: "'x'" gives x, while a lone quote or "x' stays as written.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return "";
}

namespace {

bool IsWeb(const std::string& location) {
  const std::string scheme = UrlScheme(location);
  return scheme == "http" || scheme == "https";
}

std::string Join(const std::string& location, const std::string& name) {
  if (IsWeb(location)) return location + (location.empty() || location.back() == '/' ? "" : "/") + name;
  return location + (location.empty() || location.back() == '/' ? "" : "/") + name;
}

// A file of a folder as an answer, so that a folder is checked like a server; with
// headOnly, only its first kAnswerHeadBytes are read (the file is used where it lies).
THttpAnswer ReadLocal(const std::string& path, bool headOnly = false) {
  // status stays 0 on failure, so AnswerProblem reports the error text just like a failed
  // transfer.
  THttpAnswer a;
  TFilePtr f = OpenStdFile(path, "rb");
  if (!f) {
    a.error = "cannot read " + path;
    return a;
  }
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) {
    // length counts every byte read even with headOnly, so the size check sees the whole file
    // while the body keeps at most kAnswerHeadBytes.
    a.length += static_cast<int64_t>(n);
    if (!headOnly) a.body.append(buf, n);
    else if (a.body.size() < kAnswerHeadBytes) a.body.append(buf, std::min(n, kAnswerHeadBytes - a.body.size()));
  }
  a.status = 200;
  return a;
}

// Removes the file it names when it ends (the fetched update file).
struct TScratchFile {
  std::string path;
  // Runs on every return path of the function holding it, so a fetched copy never outlives the
  // check; an empty path means nothing was made.
  ~TScratchFile() {
    if (!path.empty()) std::remove(path.c_str());
  }
};

class TChecker {
public:
  // Holds the caller's input, fetch and line list by reference; it lives only inside CheckRelease,
  // which owns none of them.
  TChecker(const TReleaseCheckInput& in, const THttpFetch& fetch, std::vector<TCheckLine>& lines)
      : in_(in), fetch_(fetch), lines_(lines), web_(IsWeb(in.location)) {}
  bool Run();

private:
  // Returns ok so a check can end with return Line(...); one failing line makes failed_ true for
  // good, and Run reports it.
  bool Line(bool ok, const std::string& name, const std::string& text) {
    lines_.push_back({ok, name, text});
    if (!ok) failed_ = true;
    return ok;
  }
  THttpAnswer Get(const std::string& where, const std::vector<std::string>& headers = {}) {
    // A folder is read whole into memory here, as is the answer a fetch with no file gives; only
    // the description and its .sig go through this.
    return IsWeb(where) ? fetch_("GET", where, headers, "") : ReadLocal(where);
  }
  // Why an answer is not the file (an error, a status other than 200, an error page).
  static std::string AnswerProblem(const THttpAnswer& a, const std::string& where) {
    // Order matters: a missing answer, then a bad status, then an empty body, then an error page
    // served with 200, each reported with its own reason.
    if (a.status == 0) return a.error.empty() ? "no answer from " + where : a.error;
    if (a.status != 200) return where + " answered HTTP " + std::to_string(a.status);
    if (a.length == 0 && a.body.empty()) return where + " is empty";
    // With no content type given, the decision rests on the body alone, which for a saved file is
    // its head.
    if (IsHtmlErrorPage("", a.body)) return where + " is an HTML error page, not the file";
    return "";
  }
  bool Setup();
  bool Description();
  void Signature();
  void Freshness();
  bool AnnouncedFile();
  void ServerRules();

  const TReleaseCheckInput& in_;
  const THttpFetch& fetch_;
  std::vector<TCheckLine>& lines_;
  bool web_;
  bool failed_ = false;
  TGFileInfo setup_;
  std::string infoUrl_, info_, keys_;
  THttpAnswer infoAnswer_;
  std::string fileUrl_;
  bool inform_ = false;
  int64_t size_ = 0;
};

bool TChecker::Setup() {
  setup_ = TGFileInfo(in_.setupPath);
  if (!setup_.HasPackage()) return Line(false, "setup", in_.setupPath + " is no setup package");
  // Keys given by the caller replace the setup's own, so a release can be checked against keys
  // about to be shipped.
  keys_ = in_.keysText.empty() ? setup_.UpdatePublicKey() : in_.keysText;
  const std::string name = setup_.InfoFileName();
  if (name.empty()) return Line(false, "setup", in_.setupPath + " names no update description ([Settings] InfoFile)");
  infoUrl_ = Join(in_.location, name);
  // Zero keys means the agents will not ask for a signature, which Signature then skips.
  const size_t keys = PublicKeyList(keys_).size();
  return Line(true, "setup", in_.setupPath + ": agents read " + name +
                                 (keys ? ", signed with one of " + std::to_string(keys) + " key(s)" : ", unsigned"));
}

bool TChecker::Description() {
  infoAnswer_ = Get(infoUrl_);
  const std::string why = AnswerProblem(infoAnswer_, infoUrl_);
  if (!why.empty()) return Line(false, "description", why);
  // A description bigger than kMaxUpdateDescriptionBytes fails even when it is otherwise sound.
  if (infoAnswer_.body.size() > kMaxUpdateDescriptionBytes)
    return Line(false, "description", infoUrl_ + " is larger than an agent reads");
  info_ = infoAnswer_.body;
  // Only the exact value "1" switches to the inform file; "yes" or "true" keep the update file.
  inform_ = IniTextValue(info_, "General", "AutoInform") == "1";
  const std::string version = IniTextValue(info_, "NewSetup", "VersionNew");
  // atoi accepts a leading number, so "0", "-3" and "abc" fail while "12b" passes as 12.
  if (version.empty() || std::atoi(version.c_str()) <= 0)
    return Line(false, "description", infoUrl_ + " has no VersionNew");
  return Line(true, "description", infoUrl_ + " (" + std::to_string(info_.size()) + " bytes, VersionNew=" + version + ")");
}

void TChecker::Signature() {
  if (keys_.empty()) {
    Line(true, "signature", "not checked: the setup carries no key and none was given");
    return;
  }
  // The signature lies beside the description under the same name plus kSignatureSuffix.
  const std::string sigUrl = infoUrl_ + kSignatureSuffix;
  const THttpAnswer a = Get(sigUrl);
  std::string why = AnswerProblem(a, sigUrl);
  // VerifySignedText fills why on a mismatch; the URL is prefixed so the line names the file at
  // fault.
  if (why.empty() && !VerifySignedText(keys_, info_, a.body, why)) why = sigUrl + ": " + why;
  if (!why.empty()) {
    // A cache that keeps the description and its .sig for different times serves a pair
    // that does not match: the fleet refuses the release until both are fresh.
    Line(false, "signature", why);
    return;
  }
  Line(true, "signature", sigUrl + " matches the description");
}

void TChecker::Freshness() {
  TFreshness f;
  f.expires = IniTextValue(info_, "NewSetup", "Expires");
  f.serial = IniTextValue(info_, "NewSetup", "Serial");
  f.nowUtc = in_.nowUtc;
  const std::string why = FreshnessProblem(f);
  if (!why.empty()) {
    Line(false, "freshness", "the description is refused: " + why);
    return;
  }
  std::string text = f.serial.empty() ? "no Serial" : "Serial " + f.serial;
  int64_t expires = 0;
  if (ParseUtcTime(f.expires, expires))
    text += ", expires " + UtcTimeText(expires) + " (in " + std::to_string((expires - in_.nowUtc) / 86400) + " days)";
  else
    text += ", no expiry";
  Line(true, "freshness", text);
}

bool TChecker::AnnouncedFile() {
  // AutoInform decides which section and which key names are read; the download location always
  // comes from [NewSetup].
  const char* section = inform_ ? "AutoInform" : "NewSetup";
  const std::string name = IniTextValue(info_, section, inform_ ? "NameOfInformFile" : "NameOfUpdateFile");
  const std::string where = IniTextValue(info_, "NewSetup", "DownloadURL_UPDATE");
  const std::string sha = IniTextValue(info_, section, inform_ ? "SHA256OfInformFile" : "SHA256OfUpdateFile");
  // A missing or unreadable size gives 0, which then fails against any nonempty file.
  size_ = std::atoll(IniTextValue(info_, section, inform_ ? "SizeOfInformFile" : "SizeOfUpdateFile").c_str());
  if (name.empty() || where.empty()) return Line(false, "file", "the description announces no file");
  // From a folder, the file lies beside the description (a release checked before upload)
  // and is read where it lies; from a server, it is fetched into a file beside the setup.
  fileUrl_ = web_ ? Join(where, name) : Join(in_.location, name);
  // Declared before the fetch so the scratch copy is removed on every return below, after the
  // token checks have read it.
  TScratchFile fetched;
  std::string path = fileUrl_;
  THttpAnswer a;
  if (web_) {
    // Named for this run, so that two checks of one setup do not share it, and made new:
    // a file already there under the name is neither written over nor removed.
    path = in_.setupPath + ".check-" + std::to_string(in_.nowUtc) + "-" +
           std::to_string(std::random_device()() % 1000000);
    // "wbx" creates the file only when no file of that name exists, so a file already there is
    // left alone and the check fails.
    if (!OpenStdFile(path, "wbx")) return Line(false, "file", "cannot make " + path + " to fetch the file into");
    fetched.path = path;
    a = fetch_("GET", fileUrl_, {}, path);
  } else {
    // The local file is not copied: its head serves the error-page test and its length the size
    // test.
    a = ReadLocal(path, true);
  }
  std::string why = AnswerProblem(a, fileUrl_);
  // Compares the counted length, not the body, since a saved body holds only its head.
  if (why.empty() && a.length != size_)
    why = fileUrl_ + " has " + std::to_string(a.length) + " bytes, the description says " + std::to_string(size_);
  std::string digest;
  if (why.empty() && !sha.empty()) {
    std::string problem;
    // Hashes the file on disk, so a large update file is never held in memory.
    if (!Sha256File(path, digest, problem)) why = problem;
    else if (!SameSha256(digest, sha))
      why = fileUrl_ + " has SHA-256 " + digest + ", the description says " + sha;
  }
  // When agents check signatures, a description without a SHA-256 for the file fails even if size
  // and token pass.
  if (why.empty() && sha.empty() && !keys_.empty()) why = "the description names no SHA-256 of " + name;
  if (!why.empty()) return Line(false, "file", why);
  Line(true, "file", fileUrl_ + " (" + std::to_string(size_) + " bytes, SHA-256 as announced)");
  // The agent runs only a file that carries its package's token, and shows only a notice
  // it can show.
  if (inform_) {
    // An inform file is read whole here to test its token and its notice text.
    const THttpAnswer notice = ReadLocal(path);
    if (!InformTokenMatches(notice.body, setup_))
      return Line(false, "token", name + " does not carry the setup's update token: agents refuse it");
    const std::string refused = InformBodyRefusal(SplitTokenHeader(notice.body).body);
    Line(refused.empty(), "token", refused.empty() ? "the file carries the setup's update token"
                                                   : name + ": agents do not show this notice: " + refused);
    return refused.empty();
  }
  // An update file must itself be a setup package with the same update token as the setup being
  // released.
  const TGFileInfo file(path);
  const bool tokenOk = file.HasPackage() && file.SameUpdateToken(setup_);
  return Line(tokenOk, "token", tokenOk ? "the file carries the setup's update token"
                                        : name + " does not carry the setup's update token: agents refuse it");
}

void TChecker::ServerRules() {
  if (!web_) {
    Line(true, "server", "not checked: a folder (check the server after the upload)");
    return;
  }
  // The size query asks with HEAD.
  const THttpAnswer head = fetch_("HEAD", fileUrl_, {}, "");
  const std::string length = head.Header("content-length");
  Line(head.status == 200 && length == std::to_string(size_), "head",
       head.status == 200 ? "HEAD " + fileUrl_ + ": Content-Length " + (length.empty() ? "missing" : length)
                          : "HEAD " + fileUrl_ + " answered " + (head.status ? "HTTP " + std::to_string(head.status) : head.error));
  // A cut download continues with a range.
  const int64_t last = size_ > 100 ? 99 : size_ - 1;
  const THttpAnswer part = fetch_("GET", fileUrl_, {"Range: bytes=0-" + std::to_string(last)}, "");
  const std::string range = part.Header("content-range");
  // The exact form is required: for 5000 bytes, "bytes 0-99/5000".
  const bool ranged = part.status == 206 && range == "bytes 0-" + std::to_string(last) + "/" + std::to_string(size_);
  Line(ranged, "ranges",
       ranged ? "a Range request is answered 206 (" + range + ")"
              : "a Range request is answered HTTP " + std::to_string(part.status) +
                    " without the range: a cut download starts over");
  // A probe with nothing new is cheap: a validator, and 304 to a conditional request.
  const std::string etag = infoAnswer_.Header("etag"), modified = infoAnswer_.Header("last-modified");
  if (etag.empty() && modified.empty()) {
    Line(false, "validator", infoUrl_ + " is served without ETag or Last-Modified: every probe fetches it whole");
    return;
  }
  Line(true, "validator", etag.empty() ? "Last-Modified " + modified : "ETag " + etag);
  std::vector<std::string> conditional;
  // When both validators were served, both are sent, so either can earn the 304.
  if (!etag.empty()) conditional.push_back("If-None-Match: " + etag);
  if (!modified.empty()) conditional.push_back("If-Modified-Since: " + modified);
  const THttpAnswer again = fetch_("GET", infoUrl_, conditional, "");
  Line(again.status == 304, "not-modified",
       again.status == 304 ? "a repeated conditional request is answered 304"
                           : "a repeated conditional request is answered HTTP " + std::to_string(again.status) +
                                 ": every probe fetches the description whole");
}

bool TChecker::Run() {
  // Without the setup or a readable description nothing else can be checked, so these two end the
  // run.
  if (!Setup() || !Description()) return false;
  Signature();
  Freshness();
  // ServerRules needs the file address and size that AnnouncedFile sets, so it runs only when that
  // check passed.
  if (AnnouncedFile()) ServerRules();
  return !failed_;
}

}  // namespace

bool CheckRelease(const TReleaseCheckInput& in, const THttpFetch& fetch, std::vector<TCheckLine>& lines) {
  // Each call builds its own checker, so no state carries over between releases.
  return TChecker(in, fetch, lines).Run();
}
