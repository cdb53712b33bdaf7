// The builder's manifest: one INI file a vendor keeps in version control. Every key is
// checked here, so that a typo is an error with its line rather than a silently unset flag.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "builder/PackWrite.h"
#include "builder/SourceFiles.h"
#include "package/InstallKeys.h"
#include "support/Digest.h"
#include "support/StdFile.h"
#include "support/Utils.h"
#include "support/VnSUB.h"

namespace {

// Strips isspace characters from both ends; the unsigned char cast keeps bytes above 127 valid for
// isspace. Since Parse splits on newlines only, this also removes the carriage return of CRLF
// lines.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// One key=value pair with its 1-based line in the manifest, which error messages and warnings
// cite.
struct Line {
  std::string key, value;
  int line = 0;
};

// A [Section] with the line of its header and its pairs in file order; Parse refuses a repeated
// key, so each key appears once regardless of case.
struct Section {
  std::string name;  // as written
  int line = 0;
  std::vector<Line> lines;
  // Case-insensitive linear search; null when the key is absent.
  const Line* Find(const std::string& key) const {
    for (const auto& l : lines)
      if (LowerCase(l.key) == LowerCase(key)) return &l;
    return nullptr;
  }
};

// Loads one manifest into a TManifest: Run calls the section steps in a fixed order, each reading
// sections_ and writing into m_, and the first step that fails leaves its message in error_ and
// stops the rest. It keeps references to the options and the manifest, so both must outlive it.
class Loader {
public:
  Loader(const std::string& path, const TManifestOptions& opt, TManifest& m) : path_(path), opt_(opt), m_(m) {}
  bool Run(std::string& error);

private:
  bool ReadText(std::string& text);
  bool KnownSections();
  bool PackageSection();
  bool FlagsSection();
  bool SettingsSection();
  bool DownloadSection();
  bool VersionInfoSection();
  bool LanguageSections();
  bool EngineSection();
  bool FileSections();
  bool InstallFile(size_t installAt);
  bool InstallSections();
  bool OriginalKeys(const Section& original);
  bool LanguageOriginalKeys(const Section& sec);
  bool AgentRole();
  bool AgentFile(const Line& line, size_t at);
  // Always returns false, so a step can return Fail(...). A line of 0 leaves the position out,
  // giving "path: why" rather than "path:N: why".
  bool Fail(int line, const std::string& why) {
    error_ = path_ + (line ? ":" + std::to_string(line) : std::string()) + ": " + why;
    return false;
  }
  bool Parse(const std::string& text);
  bool CheckKeys(const Section& s, const std::vector<const char*>& keys);
  bool Bool(const Section* s, const char* key, bool& out);
  // Empty for a missing section or key, so callers treat an empty value and an absent key alike.
  std::string Text(const Section* s, const char* key) {
    const Line* l = s ? s->Find(key) : nullptr;
    return l ? l->value : std::string();
  }
  // Falls back to the section's header line, then to 0, so an error about a missing key still
  // points somewhere.
  int LineOf(const Section* s, const char* key) {
    const Line* l = s ? s->Find(key) : nullptr;
    return l ? l->line : (s ? s->line : 0);
  }
  // Case-insensitive; Parse refuses a section that appears twice, so the first match is the only
  // one.
  const Section* Get(const std::string& name) const {
    for (const auto& s : sections_)
      if (LowerCase(s.name) == LowerCase(name)) return &s;
    return nullptr;
  }
  bool AddFile(const std::string& target, const std::string& source, bool stored, int line, bool engine,
               const std::string& args);
  bool AddTree(const std::string& prefix, const std::string& dir, bool stored, int line, int depth);
  bool FromFullSetup(const Section* dl, std::string& size, std::string& token, std::string& fileName,
                     std::string& sha256);
  bool PublicKey(const Section* set, std::string& key);
  bool DownloadSha256(const Section* dl, std::string& sha256);
  // With SOURCE_DATE_EPOCH set, later times are lowered to it and earlier ones kept: an epoch of
  // 1000 turns 1500 into 1000 and leaves 800. Unset (-1) leaves every time as it is.
  int64_t ClampDate(int64_t t) const { return sourceDateEpoch_ >= 0 && t > sourceDateEpoch_ ? sourceDateEpoch_ : t; }

  // path_ is the manifest; dir_, set by ReadText, is the base for paths the manifest names;
  // sourceDir_, set by PackageSection, is the base for packed files.
  std::string path_, dir_, sourceDir_;
  const TManifestOptions& opt_;
  TManifest& m_;
  std::vector<Section> sections_;
  // Keyed in upper case so two targets differing only in case collide; Run also enters the
  // generated install file's name here, so no packed file can take it.
  std::map<std::string, std::string> names_;  // upper-case name -> where it came from
  std::string error_;
  // Stays -1 unless ReadText finds a non-negative SOURCE_DATE_EPOCH.
  int64_t sourceDateEpoch_ = -1;
};

// Counts every physical line, blank and comment lines too, so error lines match an editor. cur
// points into sections_ and is reset right after each push_back, which may move the vector's
// elements.
bool Loader::Parse(const std::string& text) {
  Section* cur = nullptr;
  int n = 0;
  size_t pos = 0;
  // Skips a three-byte marker at the very start, so it does not join the first line.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = Trim(text.substr(pos, eol - pos));
    pos = eol + 1;
    ++n;
    // Comments start with ';' or '#' after trimming; a ';' later in a line stays part of the
    // value.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // line is not empty here, so back() is valid; "[Files" fails.
      if (line.back() != ']') return Fail(n, "a section header must end with \"]\"");
      std::string name = Trim(line.substr(1, line.size() - 2));
      if (Get(name)) return Fail(n, "section [" + name + "] appears twice");
      sections_.push_back(Section{name, n, {}});
      cur = &sections_.back();
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) return Fail(n, "expected key=value or [Section]");
    if (!cur) return Fail(n, "a key before the first [Section]");
    // Splits at the first '=', so a value may hold more: "Args=a=b" gives key Args and value
    // "a=b".
    Line l{Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), n};
    // Quotes keep blanks at either end of a value: Text=" two spaces  "
    if (l.value.size() >= 2 && l.value.front() == '"' && l.value.back() == '"')
      l.value = l.value.substr(1, l.value.size() - 2);
    if (l.key.empty()) return Fail(n, "empty key");
    // Find is case-insensitive, so "Name" followed by "name" is a duplicate.
    if (cur->Find(l.key)) return Fail(n, "\"" + l.key + "\" appears twice in [" + cur->name + "]");
    cur->lines.push_back(l);
  }
  return true;
}

// Every key must match one of keys, case-insensitively; the first that does not fails with the
// whole list of known keys.
bool Loader::CheckKeys(const Section& s, const std::vector<const char*>& keys) {
  for (const auto& l : s.lines) {
    bool known = false;
    for (const char* k : keys) known |= LowerCase(l.key) == LowerCase(k);
    if (!known) {
      std::string list;
      for (const char* k : keys) list += std::string(list.empty() ? "" : ", ") + k;
      return Fail(l.line, "unknown key \"" + l.key + "\" in [" + s.name + "] (known: " + list + ")");
    }
  }
  return true;
}

// An absent key or section gives false and success; only the exact texts 0 and 1 pass, so "true"
// or "yes" is an error.
bool Loader::Bool(const Section* s, const char* key, bool& out) {
  out = false;
  const Line* l = s ? s->Find(key) : nullptr;
  if (!l) return true;
  if (l->value != "0" && l->value != "1") return Fail(l->line, std::string(key) + " must be 0 or 1");
  out = l->value == "1";
  return true;
}

// Adds one source file under a target name: the name is normalised, an engine name may hold no
// blank, the upper-cased name must be new, and the source must be an existing file. Files are
// appended in call order, which is the order they are packed.
bool Loader::AddFile(const std::string& target, const std::string& source, bool stored, int line, bool engine,
                     const std::string& args) {
  std::string name, why;
  if (!NormaliseEntryName(target, name, why)) return Fail(line, "bad target name \"" + target + "\": " + why);
  if (engine && name.find(' ') != std::string::npos)
    return Fail(line, "the engine name \"" + name + "\" may not hold blanks (the stub starts it unquoted)");
  std::string key = UpperCase(name);
  // emplace keeps the first entry, so it->second names the first source for the message.
  auto [it, fresh] = names_.emplace(key, source);
  if (!fresh)
    return Fail(line, "two files go to \"" + name + "\" (" + it->second + " and " + source +
                          "); the second would be appended to the first");
  TSourceStat st = StatPath(source);
  if (!st.exists) return Fail(line, "file not found: " + source);
  if (st.dir) return Fail(line, source + " is a folder");
  TPackFile f;
  f.name = name;
  f.source = source;
  f.size = st.size;
  // The packed time is the clamped modification time, so with SOURCE_DATE_EPOCH set no file
  // carries a later time than it.
  f.dosDate = DosDateTime(ClampDate(st.mtime));
  f.stored = stored;
  f.engine = engine;
  f.engineArgs = args;
  m_.input.files.push_back(f);
  return true;
}

// Adds every entry of dir, recursing into folders down to depth 64. Targets join with a backslash
// and sources with '/': prefix "data", dir "src/d" and entry "a.txt" give target data\a.txt from
// src/d/a.txt; an empty prefix gives just a.txt. Pack order follows ListFolder's order.
bool Loader::AddTree(const std::string& prefix, const std::string& dir, bool stored, int line, int depth) {
  if (depth > 64) return Fail(line, "folders nested too deeply below " + dir);
  std::vector<std::string> names;
  if (!ListFolder(dir, names)) return Fail(line, "cannot list the folder " + dir);
  for (const auto& n : names) {
    std::string src = dir + "/" + n;
    std::string target = prefix.empty() ? n : prefix + "\\" + n;
    TSourceStat st = StatPath(src);
    // Anything that is not a folder goes to AddFile, which reports a path that does not exist.
    if (st.dir) {
      if (!AddTree(target, src, stored, line, depth + 1)) return false;
    } else if (!AddFile(target, src, stored, line, false, "")) {
      return false;
    }
  }
  return true;
}

// An internet stub takes the token, size and name from the full setup it will fetch, so
// that the two cannot drift apart: a rebuilt full setup needs only a rebuilt stub.
bool Loader::FromFullSetup(const Section* dl, std::string& size, std::string& token, std::string& fileName,
                           std::string& sha256) {
  // Size or SizeOf must not also be given, because the size is taken from the full setup file
  // itself.
  const int line = LineOf(dl, "FullSetup");
  if (!size.empty()) return Fail(line, "FullSetup gives the size: no Size or SizeOf with it");
  const std::string p = JoinPath(dir_, Text(dl, "FullSetup"));
  TSourceStat st = StatPath(p);
  if (!st.exists || st.dir) return Fail(line, "file not found: " + p);
  // The full setup must be one file holding a package, and it must be neither an internet setup
  // nor split into parts.
  TGFileInfo full(p);
  if (!full.HasPackage()) return Fail(line, p + " holds no package");
  if (full.IsInternetSetup()) return Fail(line, p + " is itself an internet setup");
  if (full.HasNextPart() || full.SpanViaTempCopy())
    return Fail(line, p + " is split into parts: an internet setup fetches one file");
  std::string plain;
  // Its download token must decode to non-empty text; a token given in the manifest or by option
  // must equal it, and the decoded one is then used.
  if (!DecodeToken(full.DownloadToken(false), plain) || plain.empty())
    return Fail(line, p + " carries no download token ([Download] Token of its manifest)");
  if (!token.empty() && token != plain)
    return Fail(line, "the download token differs from the one of " + p + ": the stub would refuse the file");
  token = plain;
  // The internet setup's own agent copy goes into the folder the full setup is extracted
  // to; an agent the full setup carries ([Install] AgentFile) could then not be written.
  if (m_.input.createAgentCopy && !full.AgentExeName().empty()) {
    TPartInfo part;
    ReadPart(p, part);
    for (const auto& e : part.entries)
      if (UpperCase(e.name) == UpperCase(full.AgentExeName()))
        return Fail(LineOf(Get("Flags"), "CreateAgentCopy"),
                    p + " carries its own agent " + e.name + " ([Install] AgentFile): set CreateAgentCopy=0 here");
  }
  // Size is the full setup's byte count, and the SHA-256 is measured from the same file.
  size = std::to_string(st.size);
  std::string why;
  if (!Sha256File(p, sha256, why)) return Fail(line, why);
  // FileName defaults to the last path component; with no separator, find_last_of gives npos and
  // npos + 1 wraps to 0, keeping the whole path.
  if (fileName.empty()) fileName = p.substr(p.find_last_of("/\\") + 1);
  return true;
}

// The SHA-256 of the full setup an internet setup runs: the token is no secret (any
// installed agent shows it), so without the hash a file of the same token planted beside
// the stub would run. [Download] SHA256= gives it where FullSetup= cannot measure it.
bool Loader::DownloadSha256(const Section* dl, std::string& sha256) {
  // A given SHA256 must be 64 hex digits and, when FullSetup measured one, equal to it; it is then
  // kept in lower case. Runs after FromFullSetup so that the two can be compared.
  const std::string given = Text(dl, "SHA256");
  const int line = LineOf(dl, "SHA256");
  if (!given.empty()) {
    if (!IsSha256Text(given)) return Fail(line, "SHA256 must be 64 hex digits (sha256sum of the full setup)");
    if (!sha256.empty() && !SameSha256(given, sha256))
      return Fail(line, "SHA256 is not the SHA-256 of the FullSetup file: give one of them");
    sha256 = LowerCase(given);
  }
  // For an internet setup, FullSetup or SHA256 must have supplied a hash.
  if (m_.input.internetSetup && sha256.empty())
    return Fail(LineOf(Get("Flags"), "InternetSetup"),
                "an internet setup needs the full setup's SHA-256: [Download] FullSetup=<the full setup> or "
                "SHA256=<64 hex digits>; without it any file of the same token would run");
  return true;
}

// ---- The manifest's sections, one step each ----

bool Loader::ReadText(std::string& text) {
  // Reads the whole manifest in 64 KiB chunks and sets dir_; a SOURCE_DATE_EPOCH that does not
  // parse or is negative is ignored.
  TFilePtr f = OpenStdFile(path_, "rb");
  if (!f) {
    error_ = "cannot open the manifest " + path_;
    return false;
  }
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) text.append(buf, n);
  dir_ = FolderOf(path_);
  if (const char* sde = std::getenv("SOURCE_DATE_EPOCH")) {
    int64_t v;
    if (SUB::ParseInt(sde, v) && v >= 0) sourceDateEpoch_ = v;
  }
  return true;
}

// Which sections may appear.
bool Loader::KnownSections() {
  // Section names are compared in lower case; Language.X and Original.X pass here for any X, and
  // later steps read what follows the dot.
  for (const auto& s : sections_) {
    std::string l = LowerCase(s.name);
    bool known = l == "package" || l == "flags" || l == "settings" || l == "download" || l == "engine" ||
                 l == "files" || l == "storedfiles" || l == "install" || l == "original" || l == "versioninfo" ||
                 l.compare(0, 9, "language.") == 0 || l.compare(0, 9, "original.") == 0;
    if (!known) return Fail(s.line, "unknown section [" + s.name + "]");
  }
  return true;
}

// Every key is optional: with no section, Text returns empty and the defaults apply. Output
// defaults to setup.exe beside the manifest; Source sets sourceDir_, else the manifest's folder is
// used.
bool Loader::PackageSection() {
  TPackInput& input = m_.input;
  const Section* pkg = Get("Package");
  if (pkg && !CheckKeys(*pkg, {"Output", "Stub", "PartSize", "Level", "Source", "Icon"})) return false;
  if (!Text(pkg, "Icon").empty()) {
    m_.look.icon = JoinPath(dir_, Text(pkg, "Icon"));
    m_.look.iconLine = LineOf(pkg, "Icon");
  }
  m_.output = JoinPath(dir_, Text(pkg, "Output").empty() ? "setup.exe" : Text(pkg, "Output"));
  sourceDir_ = Text(pkg, "Source").empty() ? dir_ : JoinPath(dir_, Text(pkg, "Source"));
  // The stub comes from the options' override first, then from Stub relative to the manifest, then
  // from the default.
  if (!opt_.stubOverride.empty()) input.stubPath = opt_.stubOverride;
  else if (!Text(pkg, "Stub").empty()) input.stubPath = JoinPath(dir_, Text(pkg, "Stub"));
  else input.stubPath = opt_.defaultStub;
  // A PartSize from the options wins; otherwise the manifest's value is parsed with ParseSize, and
  // an absent one leaves partSize as it was.
  if (opt_.hasPartSize) {
    input.partSize = opt_.partSize;
  } else if (!Text(pkg, "PartSize").empty() && !ParseSize(Text(pkg, "PartSize"), input.partSize)) {
    return Fail(LineOf(pkg, "PartSize"), "PartSize must be a byte count such as 1457664, 1440K or 650M");
  }
  if (!Text(pkg, "Level").empty()) {
    int64_t lv = 0;
    // Level must be a whole number from 1 to kMaxLevel; an absent one leaves input.level as it
    // was.
    if (!SUB::ParseInt(Text(pkg, "Level"), lv) || lv < 1 || lv > kMaxLevel)
      return Fail(LineOf(pkg, "Level"), "Level must be 1 (fastest) .. " + std::to_string(kMaxLevel) + " (smallest)");
    input.level = static_cast<int>(lv);
  }
  return true;
}

// Four keys become bits OR-ed into input.flags and three become bools; each must be 0 or 1 when
// present.
bool Loader::FlagsSection() {
  TPackInput& input = m_.input;
  const Section* flags = Get("Flags");
  if (flags && !CheckKeys(*flags, {"TempNotice", "SpanViaTempCopy", "ActivityBar", "AgentLog", "InternetSetup",
                                   "AskBeforeDownload", "CreateAgentCopy"}))
    return false;
  struct { const char* key; uint8_t bit; } bits[] = {{"TempNotice", kFlagTempNotice},
                                                    {"SpanViaTempCopy", kFlagSpanViaTempCopy},
                                                    {"ActivityBar", kFlagActivityBar},
                                                    {"AgentLog", kFlagAgentLog}};
  for (const auto& b : bits) {
    bool v;
    if (!Bool(flags, b.key, v)) return false;
    if (v) input.flags |= b.bit;
  }
  // The && chain stops at the first bad value, whose Fail message is kept.
  return Bool(flags, "InternetSetup", input.internetSetup) &&
         Bool(flags, "AskBeforeDownload", input.askBeforeDownload) &&
         Bool(flags, "CreateAgentCopy", input.createAgentCopy);
}

// [Settings] PublicKey: the file keygen wrote (NAME.pub), or its text itself; or several,
// separated by commas, while a key is rotated (the current one and the next).
bool Loader::PublicKey(const Section* set, std::string& key) {
  // Each comma- or semicolon-separated name is either key text starting with kPublicKeyPrefix or a
  // file relative to the manifest, read up to 512 bytes. Every key is parsed and written back as
  // the prefix plus its point in lower-case hex, joined by commas. An empty name, as from a
  // trailing comma, fails.
  const std::string value = Text(set, "PublicKey");
  if (value.empty()) return true;
  std::string list = value;
  for (char& c : list)
    if (c == ';') c = ',';
  std::vector<std::string> names;
  // at <= size makes the piece after the last comma count too, empty or not; at then passes size
  // and the loop ends.
  for (size_t at = 0; at <= list.size();) {
    const size_t comma = std::min(list.find(',', at), list.size());
    names.push_back(TrimText(list.substr(at, comma - at)));
    at = comma + 1;
  }
  for (const std::string& name : names) {
    std::string text = name, point;
    if (name.empty()) return Fail(LineOf(set, "PublicKey"), "PublicKey names an empty key");
    if (name.rfind(kPublicKeyPrefix, 0) != 0) {
      text.clear();
      TFilePtr f = OpenStdFile(JoinPath(dir_, name), "rb");
      char buf[512];
      // n is 0 when the file cannot be opened, and the next line then fails.
      const size_t n = f ? std::fread(buf, 1, sizeof buf, f.get()) : 0;
      if (!f) return Fail(LineOf(set, "PublicKey"), "cannot read the public key " + JoinPath(dir_, name));
      text.assign(buf, n);
    }
    if (!ParsePublicKey(text, point))
      return Fail(LineOf(set, "PublicKey"), "PublicKey is not a public key of melvox-pack keygen (P256:...)");
    key += (key.empty() ? "" : ",") + std::string(kPublicKeyPrefix) + LowerHex(point);
  }
  return true;
}

// The token from the options comes before UpdateToken. Runs after FlagsSection, because
// CreateAgentCopy needs AgentExe. The block's items keep a fixed order, and the token is stored
// scrambled.
bool Loader::SettingsSection() {
  TPackInput& input = m_.input;
  const Section* set = Get("Settings");
  if (set && !CheckKeys(*set, {"UpdateLocation", "InfoFile", "AgentExe", "UpdateToken", "Silent", "PublicKey"}))
    return false;
  std::string publicKey;
  if (!PublicKey(set, publicKey)) return false;
  bool silent;
  if (!Bool(set, "Silent", silent)) return false;
  std::string token = opt_.hasToken ? opt_.token : Text(set, "UpdateToken");
  std::string agent = Text(set, "AgentExe");
  if (!agent.empty() && agent.find_first_of("\\/:") != std::string::npos)
    return Fail(LineOf(set, "AgentExe"), "AgentExe is a file name, not a path");
  if (input.createAgentCopy && agent.empty())
    return Fail(LineOf(Get("Flags"), "CreateAgentCopy"), "CreateAgentCopy needs [Settings] AgentExe");
  std::string why;
  // The key goes after the five items every reader knows, and only when there is one,
  // so that a package without a key is what it always was.
  std::vector<std::string> items = {Text(set, "UpdateLocation"), Text(set, "InfoFile"), agent,
                                    token.empty() ? std::string() : ScrambleToken(token), silent ? "1" : "0"};
  if (!publicKey.empty()) items.push_back(publicKey);
  if (!BuildList(items, input.settingsBlock, why))
    return Fail(set ? set->line : 0, "[Settings]: " + why);
  return true;
}

// Skipped, writing no download block, when there is no [Download], no internet setup and no
// download token option. Size, SizeOf and FullSetup exclude one another: SizeOf refuses a given
// Size, and FromFullSetup refuses either.
bool Loader::DownloadSection() {
  TPackInput& input = m_.input;
  const Section* dl = Get("Download");
  if (dl && !CheckKeys(*dl, {"Source", "FileName", "NoLocalCopy", "Token", "Size", "SizeOf", "FullSetup", "SHA256"}))
    return false;
  if (!dl && !input.internetSetup && !opt_.hasDownloadToken) return true;
  std::string why;
  bool noLocal;
  if (!Bool(dl, "NoLocalCopy", noLocal)) return false;
  std::string size = Text(dl, "Size");
  int64_t v;
  // Size must parse as a whole number of at least 0.
  if (!size.empty() && (!SUB::ParseInt(size, v) || v < 0))
    return Fail(LineOf(dl, "Size"), "Size must be a byte count");
  if (!Text(dl, "SizeOf").empty()) {
    if (!size.empty()) return Fail(LineOf(dl, "SizeOf"), "give Size or SizeOf, not both");
    std::string p = JoinPath(dir_, Text(dl, "SizeOf"));
    TSourceStat st = StatPath(p);
    if (!st.exists || st.dir) return Fail(LineOf(dl, "SizeOf"), "file not found: " + p);
    size = std::to_string(st.size);
  }
  // A download token from the options wins over Token; FullSetup may then fill an empty one.
  std::string dtoken = opt_.hasDownloadToken ? opt_.downloadToken : Text(dl, "Token");
  std::string fileName = Text(dl, "FileName"), sha256;
  if (!Text(dl, "FullSetup").empty() && !FromFullSetup(dl, size, dtoken, fileName, sha256)) return false;
  if (!DownloadSha256(dl, sha256)) return false;
  if (input.internetSetup && (Text(dl, "Source").empty() || fileName.empty()))
    return Fail(LineOf(Get("Flags"), "InternetSetup"), "an internet setup needs [Download] Source and FileName");
  if (fileName.find_first_of("\\/:") != std::string::npos)
    return Fail(LineOf(dl, "FileName"), "FileName is a file name, not a path");
  std::vector<std::string> items = {Text(dl, "Source"), fileName, noLocal ? "1" : "0",
                                    dtoken.empty() ? std::string() : ScrambleToken(dtoken), size};
  if (!sha256.empty()) items.push_back(sha256);  // after the five items every reader knows
  if (!BuildList(items, input.downloadBlock, why))
    return Fail(dl ? dl->line : 0, "[Download]: " + why);
  input.hasDownloadBlock = true;
  // The block is still written without a token; only a warning reports it.
  if (dtoken.empty())
    m_.warnings.push_back("the download block has no token: no downloaded setup file will ever match it");
  return true;
}

// [VersionInfo]: its values are checked where they are written into the stub; here the
// keys, and the product's name that fills the texts the manifest leaves out.
bool Loader::VersionInfoSection() {
  // Runs before LanguageSections and InstallFile, which fill texts from m_.productName;
  // ProductOfManifest takes the name from the ProductName of [Install] and of [VersionInfo].
  const Section* vi = Get("VersionInfo");
  m_.look.manifestPath = path_;
  if (vi) {
    if (!CheckKeys(*vi, {"CompanyName", "FileDescription", "ProductName", "ProductVersion", "FileVersion",
                         "LegalCopyright", "OriginalFilename"}))
      return false;
    m_.look.hasVersionInfo = true;
    m_.look.versionInfoLine = vi->line;
    // Each pair is kept with its line for the checks made where the stub is written.
    for (const auto& l : vi->lines) m_.look.versionInfo.push_back(TManifestLine{l.key, l.value, l.line});
  }
  m_.productName = ProductOfManifest(Text(Get("Install"), "ProductName"), Text(vi, "ProductName"));
  m_.look.productName = m_.productName;
  return true;
}

// Languages, in manifest order.
bool Loader::LanguageSections() {
  // Charset and FontSize must be numbers. A key that is neither s0 to s12 (except s9) nor one of
  // the named keys only warns and is still kept. Example: s10 is known, while s9 and s13 warn.
  std::vector<TLangSection> langs;
  static const char* kLangKeys[] = {"Charset", "FontSize", "FontName", "BtnText", "Attention", "Confirm", "Error"};
  for (const auto& s : sections_) {
    if (LowerCase(s.name).compare(0, 9, "language.") != 0) continue;
    TLangSection ls;
    ls.name = Trim(s.name.substr(9));
    for (const auto& l : s.lines) {
      std::string k = LowerCase(l.key);
      int64_t v;
      if ((k == "charset" || k == "fontsize") && !SUB::ParseInt(l.value, v))
        return Fail(l.line, l.key + " must be a decimal number");
      // size >= 2 requires digits after the s, so a key "s" alone is unknown.
      bool known = k.size() >= 2 && k[0] == 's' && SUB::ParseInt(k.substr(1), v) && v >= 0 && v <= 12 && v != 9;
      for (const char* kk : kLangKeys) known |= k == LowerCase(kk);
      if (!known) m_.warnings.push_back(path_ + ":" + std::to_string(l.line) + ": the stub does not read \"" +
                                        l.key + "\" of a language section");
      ls.entries.emplace_back(l.key, l.value);
    }
    langs.push_back(ls);
  }
  // Product texts are filled in before the block is built, so the name from VersionInfoSection
  // must already be set.
  FillProductTexts(langs, m_.productName);
  std::string why;
  // Fail(0, ...) gives the message with the manifest path and no line.
  if (!BuildLangBlock(langs, m_.input.langBlock, why)) return Fail(0, why);
  return true;
}

// The engine goes first among the files.
bool Loader::EngineSection() {
  // Runs before FileSections, so the engine is the first entry of input.files. Name defaults to
  // the last component of Source, and the engine is never marked stored.
  const Section* eng = Get("Engine");
  if (eng && !CheckKeys(*eng, {"Source", "Name", "Args"})) return false;
  if (!eng) return true;
  std::string src = Text(eng, "Source");
  if (src.empty()) return Fail(eng->line, "[Engine] needs Source");
  std::string name = Text(eng, "Name");
  if (name.empty()) {
    std::string n = NativePath(src);
    size_t c = n.find_last_of("/\\");
    name = c == std::string::npos ? n : n.substr(c + 1);
  }
  std::string args = Text(eng, "Args");
  if (args.find('|') != std::string::npos) return Fail(LineOf(eng, "Args"), "Args may not hold \"|\"");
  return AddFile(name, JoinPath(sourceDir_, src), false, LineOf(eng, "Source"), true, args);
}

// [Files] and [StoredFiles] in manifest order: files and whole folders.
bool Loader::FileSections() {
  // Keys are targets and values are sources relative to sourceDir_; a folder source adds its whole
  // tree, and a key of ".", "\" or "/" puts that tree at the root. Files from [StoredFiles] are
  // marked stored.
  std::string why;
  for (const char* sec : {"Files", "StoredFiles"}) {
    const Section* s = Get(sec);
    if (!s) continue;
    for (const auto& l : s->lines) {
      std::string src = JoinPath(sourceDir_, l.value);
      if (l.value.empty()) return Fail(l.line, "no source for " + l.key);
      TSourceStat st = StatPath(src);
      if (st.dir) {
        std::string prefix = l.key == "." || l.key == "\\" || l.key == "/" ? "" : l.key;
        if (!prefix.empty()) {
          std::string norm;
          if (!NormaliseEntryName(prefix, norm, why)) return Fail(l.line, "bad target folder \"" + l.key + "\": " + why);
          prefix = norm;
        }
        if (!AddTree(prefix, src, LowerCase(sec) == "storedfiles", l.line, 0)) return false;
      } else if (!AddFile(l.key, src, LowerCase(sec) == "storedfiles", l.line, false, "")) {
        return false;
      }
    }
  }
  return true;
}

// The engine's own instructions: [Install] and [Original] as written, and the list of
// the files it installs (itself and this file left out), placed right after the engine.
bool Loader::InstallFile(size_t installAt) {
  // Builds the engine's INI text with CRLF line ends: [Install] without AgentFile, [Original] with
  // default agent texts for keys it lacks when an Agent is named, each [Original.X] as written,
  // then [Files] listing every non-engine file. The text is inserted at installAt, right after the
  // engine, and AgentFile then places the signed agent after it.
  TPackInput& input = m_.input;
  const Section* install = Get("Install");
  const Section* original = Get("Original");
  if (!install) return true;
  const Line* agentFile = install->Find("AgentFile");
  std::string ini = "[Install]\r\n";
  // AgentFile is the builder's: the engine finds the agent under its name (Agent).
  for (const auto& l : install->lines)
    if (&l != agentFile) ini += l.key + "=" + l.value + "\r\n";
  if (original) {
    ini += "\r\n[Original]\r\n";
    for (const auto& l : original->lines) ini += l.key + "=" + l.value + "\r\n";
    // Default texts fill only keys that [Original] does not give, and only when [Install] names an
    // Agent; an empty product name becomes "Product".
    if (!Text(install, "Agent").empty())
      for (const auto& [key, text] : DefaultAgentTexts(m_.productName.empty() ? std::string("Product")
                                                                               : m_.productName))
        if (!original->Find(key)) ini += key + "=" + text + "\r\n";
  }
  for (const auto& sec : sections_) {
    if (LowerCase(sec.name).compare(0, 9, "original.") != 0) continue;
    ini += "\r\n[" + sec.name + "]\r\n";
    for (const auto& l : sec.lines) ini += l.key + "=" + l.value + "\r\n";
  }
  ini += "\r\n[Files]\r\n";
  std::vector<std::string> listed;
  for (const auto& file : input.files)
    if (!file.engine) listed.push_back(file.name);
  // Example: an engine plus a.txt and b.txt gives Count=2, File1=a.txt, File2=b.txt; the install
  // file is not yet in input.files, so it is not listed.
  ini += "Count=" + std::to_string(listed.size()) + "\r\n";
  for (size_t i = 0; i < listed.size(); ++i) ini += "File" + std::to_string(i + 1) + "=" + listed[i] + "\r\n";
  TPackFile gen;
  gen.name = kInstallFileName;
  gen.generated = true;
  gen.data = ini;
  gen.size = ini.size();
  // installAt was taken after EngineSection, so it is 0 without an engine and 1 with one.
  input.files.insert(input.files.begin() + static_cast<std::ptrdiff_t>(installAt), gen);
  // Left out of the list (the engine installs it as the agent), and packed right after
  // this file, so that the stub meets it in the first part, before it would cut its copy.
  return !agentFile || AgentFile(*agentFile, installAt + 1);
}

// [Install] AgentFile: the product's agent as "melvox-pack agent" wrote it and the vendor
// signed it, packed under the agent's name in place of the copy the stub would cut out of
// itself (which no signature covers). It must serve this very product: an agent of other
// settings would probe another place, or refuse every update for its token.
bool Loader::AgentFile(const Line& line, size_t at) {
  // Reads the settings back from the block SettingsSection built, so the comparison sees what this
  // package carries. The file must be a PE image holding a package, an auto-update program and no
  // files. Its location, info file, agent name, decoded token and public key must equal this
  // package's, and the first that differs is named.
  TPackInput& input = m_.input;
  TGFileInfo self;
  self.settingsBlock = input.settingsBlock;
  const std::string name = self.AgentExeName();
  if (name.empty()) return Fail(line.line, "AgentFile needs [Settings] AgentExe, the name it is installed under");
  // The engine installs the agent it is told of, as for a copy the stub writes (AgentRole
  // checked that the two names agree).
  if (Text(Get("Install"), "Agent").empty())
    return Fail(line.line, "AgentFile needs [Install] Agent=" + name + ": the engine installs only the agent it names");
  const std::string path = JoinPath(dir_, line.value);
  TSourceStat st = StatPath(path);
  if (!st.exists || st.dir) return Fail(line.line, "file not found: " + path);
  TGFileInfo agent(path);
  if (!IsPeImage(path) || !agent.HasPackage() || !agent.IsAutoUpdateProg() || agent.trailer.fileCount != 0)
    return Fail(line.line, path + " is not an update agent of melvox-pack agent");
  std::string ownToken, agentToken;
  // Both tokens are compared in decoded form.
  DecodeToken(self.UpdateToken(false), ownToken);
  DecodeToken(agent.UpdateToken(false), agentToken);
  const char* differs = agent.UpdateLocation() != self.UpdateLocation()   ? "UpdateLocation"
                        : agent.InfoFileName() != self.InfoFileName()     ? "InfoFile"
                        : agent.AgentExeName() != name                    ? "AgentExe"
                        : agentToken != ownToken                            ? "UpdateToken"
                        : agent.UpdatePublicKey() != self.UpdatePublicKey() ? "PublicKey"
                                                                            : nullptr;
  if (differs)
    return Fail(line.line, path + " was made from other [Settings] (" + differs +
                               "): make it again with melvox-pack agent and sign it");
  // The stub would write its own copy over it.
  input.createAgentCopy = false;
  // AddFile appends the agent and enters its name in names_, so a packed file of the same name
  // fails; firstPart is then set on it.
  if (!AddFile(name, path, false, line.line, false, "")) return false;
  input.files.back().firstPart = true;
  // rotate moves the appended agent from the end to at: [engine, install, a, b, agent] with at 2
  // becomes [engine, install, agent, a, b].
  std::rotate(input.files.begin() + static_cast<std::ptrdiff_t>(at), input.files.end() - 1, input.files.end());
  return true;
}

// [Install] and [Original] by the engine's own key table: a misspelt key would be filed
// where nothing reads it ("TargetDirr=" installs into the default folder).
bool Loader::InstallSections() {
  // [Install] keys are checked against kInstallKeys plus the builder's AgentFile; [Original] and
  // each [Original.X] need an [Install].
  const Section* install = Get("Install");
  const Section* original = Get("Original");
  if (original && !install) return Fail(original->line, "[Original] belongs to an [Install] section");
  if (!install) return true;
  std::vector<const char*> keys(std::begin(kInstallKeys), std::end(kInstallKeys));
  keys.push_back("AgentFile");  // the builder's own: the signed agent it packs
  if (!CheckKeys(*install, keys)) return false;
  if (original && !OriginalKeys(*original)) return false;
  for (const auto& sec : sections_)
    if (LowerCase(sec.name).compare(0, 9, "original.") == 0 && !LanguageOriginalKeys(sec)) return false;
  return true;
}

// [Original.German] and the like: the agent's texts and box look in one language, which
// the engine picks by the user's language as the stub picks its language section.
bool Loader::LanguageOriginalKeys(const Section& sec) {
  // Each key must be an agent text key or a saved key of the MsgBox section, and MsgBox keys of a
  // non-text kind must parse as whole numbers. The language name after "Original." must not be
  // empty.
  if (!Get("Install")) return Fail(sec.line, "[" + sec.name + "] belongs to an [Install] section");
  if (Trim(sec.name.substr(9)).empty()) return Fail(sec.line, "[Original.] needs a language name: [Original.German]");
  for (const auto& l : sec.lines) {
    const TSavedKey* known = FindSavedKey(l.key);
    const bool msgBox = known && std::string(known->section) == "MsgBox";
    if (!IsAgentTextKey(l.key) && !msgBox)
      return Fail(l.line, "unknown key \"" + l.key + "\" in [" + sec.name +
                              "] (known: the texts s2 to s5, s11 to s24 and s31 to s35, BtnText, Error, Confirm, "
                              "Attention, CharSet, FontName, FontSize)");
    int64_t v = 0;
    if (msgBox && known->kind != TSavedKind::Text && !SUB::ParseInt(l.value, v))
      return Fail(l.line, std::string(known->name) + " must be a whole number");
  }
  return true;
}

bool Loader::OriginalKeys(const Section& original) {
  for (const auto& l : original.lines) {
    // A Section.Key pair passes with no further check as long as the dot is neither first nor
    // last: "A.B" passes, while ".B" and "A." fail.
    const size_t dot = l.key.find('.');
    if (dot != std::string::npos) {
      if (dot == 0 || dot + 1 == l.key.size())
        return Fail(l.line, "\"" + l.key + "\" in [Original] is not Section.Key");
      continue;
    }
    if (IsAgentTextKey(l.key)) continue;
    const TSavedKey* known = FindSavedKey(l.key);
    if (!known)
      return Fail(l.line, "unknown key \"" + l.key + "\" in [Original] (known: " + SavedKeyList() + ")");
    int64_t v = 0;
    // Non-text kinds must parse; Int32 keys must also lie within INT32_MIN to INT32_MAX, so
    // 2147483648 fails for them.
    if (known->kind != TSavedKind::Text &&
        (!SUB::ParseInt(l.value, v) || (known->kind == TSavedKind::Int32 && (v < INT32_MIN || v > INT32_MAX))))
      return Fail(l.line, std::string(known->name) + " must be a whole number");
  }
  return true;
}

// A package that leaves an update agent must leave one that can work: installed by the
// engine, with a token to match update files, somewhere to look and a version to compare.
// Each of these once built without a word and gave a product that never updates.
bool Loader::AgentRole() {
  // Checks only a package that leaves an agent: a stub copy (CreateAgentCopy), an engine-installed
  // one ([Install] Agent) or a carried one (AgentFile). Errors point at whichever of these lines
  // applies.
  const Section* flags = Get("Flags");
  const Section* set = Get("Settings");
  const Section* install = Get("Install");
  const Section* original = Get("Original");
  const std::string agentExe = Text(set, "AgentExe");
  const std::string installAgent = Text(install, "Agent");
  const bool copy = m_.input.createAgentCopy;
  const bool carried = !Text(install, "AgentFile").empty();  // the vendor's signed agent
  if (!copy && installAgent.empty() && !carried) return true;
  const int line = copy ? LineOf(flags, "CreateAgentCopy") : LineOf(install, carried ? "AgentFile" : "Agent");
  // Same precedence as SettingsSection: the option token comes before UpdateToken.
  const std::string token = opt_.hasToken ? opt_.token : Text(set, "UpdateToken");
  if (token.empty())
    return Fail(line, "an update agent needs [Settings] UpdateToken (or --token): agents refuse every "
                      "update file without their own package's token");
  for (const char* key : {"UpdateLocation", "InfoFile"})
    if (Text(set, key).empty())
      return Fail(line, std::string("an update agent needs [Settings] ") + key +
                            (std::string(key) == "InfoFile" ? " (the update description it fetches)"
                                                            : " (where it looks for updates)"));
  // These two apply to a stub copy outside an internet setup: with [Install] it must name the
  // Agent, and without it only a warning is given.
  if (copy && !m_.input.internetSetup && install && installAgent.empty())
    return Fail(line, "CreateAgentCopy=1 needs [Install] Agent=" + agentExe +
                          ": without it the engine does not install the agent and the product never updates");
  if (copy && !m_.input.internetSetup && !install)
    m_.warnings.push_back("CreateAgentCopy=1 without [Install]: your own engine must install " + agentExe +
                          " and its saved update description");
  // Compared with SameText, so names differing only in case agree.
  if (!installAgent.empty() && !agentExe.empty() && !SameText(installAgent, agentExe))
    return Fail(LineOf(install, "Agent"), "[Install] Agent=" + installAgent +
                                              " is not the agent copy the stub writes ([Settings] AgentExe=" +
                                              agentExe + ")");
  if (!installAgent.empty()) {
    int64_t version = 0;
    // With no [Original], the error points at the Agent line.
    if (!SUB::ParseInt(Text(original, "VersionOriginal"), version) || version <= 0)
      return Fail(original ? LineOf(original, "VersionOriginal") : LineOf(install, "Agent"),
                  "an update agent needs [Original] VersionOriginal, a whole number above 0: without it "
                  "the agent stops at \"Error reading .ORIGINAL file\"");
  }
  return true;
}

// Order matters: FlagsSection comes before SettingsSection and AgentRole (createAgentCopy),
// VersionInfoSection before LanguageSections and InstallFile (product name), and EngineSection
// before FileSections (engine first). For agentOnly the run stops after the checks and adds no
// files.
bool Loader::Run(std::string& error) {
  std::string text;
  bool ok = ReadText(text) && Parse(text) && KnownSections() && PackageSection() && FlagsSection() &&
            SettingsSection() && DownloadSection() && VersionInfoSection() && LanguageSections();
  ok = ok && InstallSections() && AgentRole();
  if (opt_.agentOnly) {
    if (!ok) error = error_;
    return ok;
  }
  if (ok) {
    const Section* install = Get("Install");
    if (install && !Get("Engine"))
      m_.warnings.push_back("[Install] without [Engine]: no engine will read " + std::string(kInstallFileName));
    // Reserving the install file's name makes AddFile refuse a packed file of that name.
    if (install) names_.emplace(UpperCase(kInstallFileName), "[Install]");
  }
  ok = ok && EngineSection();
  // Taken before FileSections adds anything, so the install file goes right after the engine.
  const size_t installAt = m_.input.files.size();
  ok = ok && FileSections() && InstallFile(installAt);
  // Any file counts here, including the engine and the generated install file.
  if (ok && m_.input.internetSetup && !m_.input.files.empty())
    ok = Fail(LineOf(Get("Flags"), "InternetSetup"),
              "an internet setup carries no files: it downloads the full setup named in [Download]");
  if (ok && !m_.input.internetSetup && !Get("Engine"))
    m_.warnings.push_back("no [Engine]: the stub will extract the files and start nothing");
  if (!ok) error = error_;
  return ok;
}

}  // namespace

// Accepts digits with an optional K, M or G suffix in either case, as powers of 1024: "1440K"
// gives 1474560 and "650m" gives 681574400, while "1.5M" or "-1" fails. At most 15 digits always
// fit stoull, and the overflow test refuses, for example, 15 nines with G.
bool ParseSize(const std::string& text, uint64_t& bytes) {
  std::string t = Trim(text);
  uint64_t mult = 1;
  if (!t.empty()) {
    char u = static_cast<char>(std::toupper(static_cast<unsigned char>(t.back())));
    if (u == 'K') mult = 1024;
    if (u == 'M') mult = 1024 * 1024;
    if (u == 'G') mult = 1024 * 1024 * 1024;
    if (mult > 1) t.pop_back();
  }
  if (t.empty() || t.size() > 15 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  uint64_t v = std::stoull(t);
  if (v > UINT64_MAX / mult) return false;
  bytes = v * mult;
  return true;
}

// Resets manifest and error first; on failure the manifest keeps whatever earlier steps filled in,
// and error holds the message.
bool LoadManifest(const std::string& path, const TManifestOptions& options, TManifest& manifest, std::string& error) {
  manifest = TManifest{};
  error.clear();
  return Loader(path, options, manifest).Run(error);
}
