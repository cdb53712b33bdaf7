// The package format and its descriptor. A package is appended to a copy of the stub
// (or stands alone in a split part): header blocks, a file table and a 74-byte trailer
// at its end, optionally followed by a code signature. TGFileInfo reads the trailer and
// the header blocks of one file and answers every question about them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

constexpr uint32_t kPackageMagic = 0x4A3B2C1D;
constexpr uint32_t kChecksumMarker = 0x4D2;       // "no check"
constexpr uint32_t kTrailerSize = 74;
constexpr int64_t kChecksumSizeLimit = 52428800;  // larger files are never summed
constexpr uint32_t kPackageEndOffset = 0xF8;      // high 32 bits at 0xF8, low at 0xFC
constexpr uint32_t kPeHeaderOffset = 0x100;
constexpr int kSpaceTableEntries = 9;

#pragma pack(push, 1)
struct TTrailer {
  uint8_t format;            // 1
  uint8_t headerBlockCount;  // 2 or 3; a stored 0 reads as 2
  uint8_t reserved2[2];
  uint32_t headerOffset;     // first header block; advanced past the blocks by Create
  uint32_t fileCount;
  uint32_t magic;
  uint32_t checksum;
  uint8_t reserved20[8];
  uint32_t space[kSpaceTableEntries];  // cluster < 512, 512, 1024 ... 65536
  uint8_t reserved64;
  uint8_t flags;             // bit 0..4, see the flag accessors
  uint8_t internetSetup;
  uint8_t askBeforeDownload;
  uint8_t createAgentCopy;
  uint8_t updateAgent;
  uint32_t trailerLength;    // 74
};
#pragma pack(pop)
static_assert(sizeof(TTrailer) == kTrailerSize, "the trailer is 74 bytes");

enum TTrailerFlag : uint8_t {
  kFlagTempNotice = 0x01,
  kFlagNextPart = 0x02,
  kFlagSpanViaTempCopy = 0x04,
  kFlagActivityBar = 0x08,
  kFlagAgentLog = 0x10,
};

class TGFileInfo {
public:
  TTrailer trailer{};
  std::string langBlock;
  std::string settingsBlock;
  std::string downloadBlock;

  TGFileInfo() = default;
  explicit TGFileInfo(const std::string& path) { Create(path); }

  // Reads the package of the file; a missing or foreign file leaves the descriptor empty.
  void Create(const std::string& path);
  void Clear();
  bool HasPackage() const { return trailer.magic == kPackageMagic; }

  bool ShowTempNotice() const { return trailer.flags & kFlagTempNotice; }
  bool HasNextPart() const { return trailer.flags & kFlagNextPart; }
  bool SpanViaTempCopy() const { return trailer.flags & kFlagSpanViaTempCopy; }
  bool ShowActivityBar() const { return trailer.flags & kFlagActivityBar; }
  bool AgentLogFlag() const { return trailer.flags & kFlagAgentLog; }
  bool IsInternetSetup() const { return trailer.internetSetup != 0; }
  bool AskBeforeDownload() const { return trailer.askBeforeDownload != 0; }
  bool CreateAgentCopy() const { return trailer.createAgentCopy != 0; }
  bool IsAutoUpdateProg() const { return trailer.updateAgent != 0; }

  // Settings block items.
  std::string UpdateLocation() const;
  std::string InfoFileName() const;      // file-name part of the item
  std::string OriginalFileName() const;  // that name, every extension removed, + ".original"
  std::string AgentExeName() const;
  std::string UpdateToken(bool unscramble) const;
  bool IsSilent() const;
  // Item 5, after the five that every reader knows: the public key ("P256:" + hex) that
  // update descriptions must be signed with; empty for a product that does not sign.
  std::string UpdatePublicKey() const;

  // Download block items.
  std::string DownloadSource() const;
  std::string DownloadFileName() const;
  bool NoLocalCopy() const;
  std::string DownloadToken(bool unscramble) const;
  std::string DownloadSize() const;
  // Item 5: the SHA-256 (hex) of the full setup file, empty when the builder named none.
  std::string DownloadSha256() const;

  // Whether the two packages carry the same download (update) token; see SameToken.
  bool SameDownloadToken(const TGFileInfo& other) const;
  bool SameUpdateToken(const TGFileInfo& other) const;
  // Bytes the extracted files need on the drive of the folder.
  int64_t SpaceRequired(const std::string& folder) const;
  int64_t SpaceRequiredForCluster(int64_t clusterSize) const;
};

// The startup descriptor: the package of the running executable, read once at start by
// the entry and kept for the whole run (Windows).
TGFileInfo& StartupInfo();
// True when the running executable's package marks it as an update agent.
bool ThisIs_AutoUpdateProg();

// The trailer seal. The trailer lies outside the package checksum, and so do the last
// bytes before it; a damaged header offset or block count would go unseen. Our builder
// puts kSealTag into the reserved bytes 20..23 and into 24..27 a CRC-32 of the trailer
// (with 24..27 zero) and of the kSealTail bytes before it. Readers of the plain format
// skip those bytes; a package without the tag is read as it stands.
constexpr uint32_t kSealTag = 0x4C414553;  // "SEAL"
constexpr size_t kSealTail = 16;
bool HasSeal(const TTrailer& t);
// The seal value of a trailer and the bytes before it (at most kSealTail of them).
uint32_t TrailerSeal(const TTrailer& t, const uint8_t* tail, size_t tailSize);
// Tags and seals the trailer that follows the tail bytes.
void SealTrailer(TTrailer& t, const uint8_t* tail, size_t tailSize);
// False when a sealed trailer (trailerStart in the file) does not match its seal.
bool SealMatches(FILE* f, int64_t trailerStart, const TTrailer& t);

// Reads the trailer of an open file into the record (see the format notes in PackX.cpp).
// A sealed trailer that does not match its seal reads as zero, with sealBroken set.
void ReadTrailer(FILE* f, TTrailer& record, bool* sealBroken = nullptr);
bool IsPeImage(FILE* f);
bool IsPeImage(const std::string& path);
// The package-end field of an image: the absolute offset after the trailer, 0 = end of file.
uint64_t ReadPackageEnd(FILE* f);
uint64_t ReadPackageEnd(const uint8_t* bytes, size_t size);
uint32_t PackageChecksum(const std::string& path, uint32_t trailerLength);
// True when a part's stored checksum matches the computed one or either is the marker.
bool ChecksumMatches(uint32_t computed, uint32_t stored);
// Bytes per cluster of the drive (root = the first three characters of the path); 0 when unknown.
int64_t ClusterSize(const std::string& path);

// Entry names. One rule for the builder, `verify` and the extractor: a name must stay
// inside the target folder and be an ordinary Windows file name. Refused, with why:
// "..\x", "C:\x", "\x", "\\server\share\x", "x:stream", "nul", "sub\con.txt",
// "CLOCK$", "a\\b" (an empty element), "dir\." , "x " (Windows drops the blank), any
// control character, and names over kMaxEntryName characters.
constexpr size_t kMaxEntryName = 240;
// Empty when the name is fine, else why it is refused.
std::string EntryNameProblem(const std::string& name);
bool IsSafeEntryName(const std::string& name);
// The name with "/" turned into "\" (the form joined to the target folder).
std::string NormalizeEntryName(const std::string& name);

// Split parts: part 1 is the path itself; a path ending in ".001" has the base name
// without it. Part k (k >= 2) is base + "." + k with at least three digits.
std::string PartBaseName(const std::string& path);
std::string PartName(const std::string& base, int part);

// Unscramble that tells a damaged token apart: false when the text is no token.
bool DecodeToken(const std::string& text, std::string& plain);
std::string Unscramble(const std::string& text);
// Whether two stored (scrambled) tokens name the same token. A token that cannot be
// decoded, or decodes to nothing, matches nothing, not even itself: comparing Unscramble's
// random stand-ins matched about once in 100,000 pairs.
bool SameToken(const std::string& storedA, const std::string& storedB);
// Whether a stored token decodes to the plain token (neither empty).
bool TokenIs(const std::string& stored, const std::string& plain);
// The inverse of Unscramble with fresh random padding and keys: two calls differ.
std::string ScrambleToken(const std::string& token);

// 64-bit file helpers shared with the extractor and the builder.
int64_t FileSize64(FILE* f);
bool Seek64(FILE* f, int64_t offset);
