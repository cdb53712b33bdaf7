// The writing side of the package format: the builder turns a list of files and the
// header blocks into setup.exe (stub + package) or a chain of split parts, and reads
// packages back for inspection and verification. Portable: the builder links it on
// Linux and Windows, and tests build their packages with it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "package/PackX.h"

// Runs job(0) .. job(count - 1), possibly several at once, and returns when all are done.
// The library itself never starts a thread; the builder passes a pool.
using TParallelFor = std::function<void(size_t count, const std::function<void(size_t)>& job)>;
void SerialFor(size_t count, const std::function<void(size_t)>& job);

// The deflate levels of this builder. The Linux builder compresses with libdeflate
// (1..12: 10 to 12 search for the smallest output, several times slower); the Windows
// builder with zlib (1..9). Either writes the zlib format every stub reads.
#ifdef MELVOX_HAVE_LIBDEFLATE
constexpr int kMaxLevel = 12;
constexpr const char* kDeflateLibrary = "libdeflate";
// libdeflate's near-optimal parse: about 0.5 % smaller than its level 6 on text and still
// well ahead of other installers' zlib mode in speed; 11 and 12 gain next to nothing more.
constexpr int kDefaultLevel = 10;
#else
constexpr int kMaxLevel = 9;
constexpr const char* kDeflateLibrary = "zlib";
constexpr int kDefaultLevel = 6;
#endif

// One file of the file table.
struct TPackFile {
  std::string name;      // relative to the target folder, "\" separators
  std::string source;    // the file to pack (unused when generated)
  std::string data;      // the bytes of a generated file (the engine install file)
  bool generated = false;
  uint64_t size = 0;
  uint32_t dosDate = 0;  // packed DOS date (high 16 bits) and time; 0 = leave the date alone
  bool stored = false;   // never compress
  bool engine = false;   // the setup engine entry ("name*args")
  // Must begin in the first part: the product's agent a setup carries, which the stub
  // would otherwise overwrite with the copy it cuts once that part is extracted.
  bool firstPart = false;
  std::string engineArgs;
};

struct TLangSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;  // key, value in order
};

struct TPackInput {
  std::string stubPath;  // empty: a bare package (no stub image in front)
  // The stub's bytes as the builder prepared them (a vendor's icon and version
  // information); empty: the file at stubPath as it is.
  std::string stubImage;
  std::string langBlock;
  std::string settingsBlock;
  std::string downloadBlock;
  bool hasDownloadBlock = false;
  uint8_t flags = 0;     // kFlagTempNotice ... kFlagAgentLog; the writer sets kFlagNextPart
  bool internetSetup = false;
  bool askBeforeDownload = false;
  bool createAgentCopy = false;
  bool updateAgent = false;  // the output is a product's update agent (no files)
  std::vector<TPackFile> files;
  uint64_t partSize = 0;  // largest size of a part file; 0 = no split
  int level = kDefaultLevel;  // 1 (fastest) .. kMaxLevel (smallest)
  // The entry length field is signed 32 bits: a larger file continues in further entries
  // of the same name, which the stub appends. Tests lower the limit.
  uint64_t maxEntryPayload = 0x7FFF0000;
  // A spanned package run from a temporary copy looks for its data in "<exe>.001":
  // the output then holds the stub with the header blocks only, the files go to .001 on.
  bool SeparateFirstPart() const { return (flags & kFlagSpanViaTempCopy) != 0; }
};

struct TPackReport {
  std::vector<std::string> parts;  // written files in chain order (a separate head first)
  uint64_t inputBytes = 0;
  uint64_t outputBytes = 0;
  uint32_t entries = 0;
  bool writeFailed = false;  // false: the inputs were at fault
};

// Told as the build goes on: the input bytes packed so far (of report.inputBytes) and
// the name of the file being packed. Called on the writing thread, often: keep it cheap.
using TPackProgress = std::function<void(uint64_t doneBytes, const std::string& file)>;

// Writes the package (and its parts) next to outPath, each through a temporary file that
// replaces the old one only when everything was written. False with a message on error.
bool WritePackage(const TPackInput& input, const std::string& outPath, const TParallelFor& parallel,
                  TPackReport& report, std::string& error, const TPackProgress& progress = nullptr);

// --- The manifest: an INI file naming the files and settings (tools/pack/README.md) ---

struct TManifestOptions {
  std::string defaultStub;    // used when neither the manifest nor stubOverride names one
  std::string stubOverride;   // --stub
  std::string token;          // --token (plain), replaces [Settings] UpdateToken
  bool hasToken = false;
  std::string downloadToken;  // --download-token (plain), replaces [Download] Token
  bool hasDownloadToken = false;
  uint64_t partSize = 0;      // --part-size, replaces [Package] PartSize
  bool hasPartSize = false;
  // melvox-pack agent: settings, texts and look only; no file is read, nor [Install]
  // AgentFile (the file this run is about to make).
  bool agentOnly = false;
};

// [Package] Icon and [VersionInfo] as the manifest gives them; the builder checks them and
// writes them into the stub (src/builder/StubLook.h).
struct TManifestLine {
  std::string key, value;
  int line = 0;
};
struct TStubLookSource {
  std::string manifestPath;
  std::string icon;  // resolved against the manifest's folder; empty: the stub's own
  int iconLine = 0;
  bool hasVersionInfo = false;
  int versionInfoLine = 0;
  std::vector<TManifestLine> versionInfo;
  std::string productName;  // ProductOfManifest, for the keys [VersionInfo] leaves out
};

struct TManifest {
  TPackInput input;
  TStubLookSource look;
  std::string productName;            // [Install] ProductName, else [VersionInfo] ProductName
  std::string output;                 // [Package] Output, resolved against the manifest folder
  std::vector<std::string> warnings;  // things that build but are probably not meant
};

// --- Texts the end user sees: where the manifest leaves them out, they name the product,
// never the tool (PackWriteTexts.cpp) ---

// The product's name: [Install] ProductName, else [VersionInfo] ProductName; empty when
// the manifest names none.
std::string ProductOfManifest(const std::string& installName, const std::string& versionInfoName);
// The built-in text of a language key that names the tool ("s0", "s2", "s11"), with the
// product's name (or "Setup" when there is none) in its place; empty for other keys.
std::string ProductLangText(const std::string& key, const std::string& product);
// Adds those keys to every section that leaves them out; no section at all gets one
// "English" section, which the stub picks whatever the user's language.
void FillProductTexts(std::vector<TLangSection>& sections, const std::string& product);

// Reads the manifest and stats every file it names. False with "FILE:LINE: reason" (or the
// file that is missing) on the first error.
bool LoadManifest(const std::string& path, const TManifestOptions& options, TManifest& manifest, std::string& error);
// "123", "1440K", "650M", "2G" (powers of 1024); false for anything else.
bool ParseSize(const std::string& text, uint64_t& bytes);
// The English texts of an installed update agent for the product of that name (keys s2
// and s11 to s24 of the saved update description), written into the engine's install
// file of a package with an agent for every text its [Original] leaves out.
std::vector<std::pair<std::string, std::string>> DefaultAgentTexts(const std::string& product);
// The name of the generated engine install file.
constexpr const char* kInstallFileName = "melvox-install.ini";

// --- Building blocks, shared with the manifest reader and the tests ---

// Language block: 0x02-delimited list of 0x01-delimited sections (name, key=value ...).
// False when a name, key or value holds 0x00, 0x01, 0x02 or a key holds "=".
bool BuildLangBlock(const std::vector<TLangSection>& sections, std::string& block, std::string& error);
// "|a|b|c|"; false when an item holds "|" or 0x00.
bool BuildList(const std::vector<std::string>& items, std::string& list, std::string& error);
// Checks a relative target name and gives it "\" separators. The name must stay inside the
// target folder: no "..", drive, absolute or UNC path, device name, "|", "*" or control byte.
bool NormaliseEntryName(const std::string& name, std::string& normalised, std::string& why);
uint32_t DosDateTime(int64_t unixTime);  // local time; 0 outside 1980..2107
void ComputeSpaceTable(const std::vector<uint64_t>& sizes, uint32_t table[kSpaceTableEntries]);
// A stub image that can carry a package: "MZ", "PE" at 0x100, zero bytes at 0xF8..0xFF.
bool CheckStubImage(const std::string& path, std::string& why);

// --- Reading back (inspect, verify) ---

struct TEntryInfo {
  uint64_t offset = 0;      // of the length field
  int32_t length = 0;       // as stored: > 0 zlib, < 0 stored, 0 empty
  uint64_t unpacked = 0;    // data bytes after the entry header
  std::string header;       // "|name|date|"
  std::string name;         // item 0 before "*"
  uint32_t date = 0;
  bool engine = false;
  std::string engineArgs;
  bool ok = true;
  std::string problem;
};

struct TPartInfo {
  std::string path;
  bool exists = false;
  TGFileInfo info;         // its header offset is advanced to the first entry
  TTrailer stored{};       // the trailer as it stands in the file
  bool image = false;
  uint64_t packageEnd = 0;  // the field, 0 when none
  uint64_t fileSize = 0;
  uint32_t computedChecksum = 0;
  bool checksumOk = false;
  std::vector<TEntryInfo> entries;
  std::vector<std::string> problems;  // empty for a sound part
};

// Reads one part file: trailer, blocks, and every entry inflated (nothing written).
void ReadPart(const std::string& path, TPartInfo& part);
// Every part of the package at path (a separate head with its .001 chain included).
// True when every part is present and sound.
bool VerifyPackage(const std::string& path, std::vector<TPartInfo>& parts);
