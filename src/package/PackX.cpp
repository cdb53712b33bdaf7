#include "package/PackX.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "support/StdFile.h"
#include "support/Utils.h"
#include "support/VnSUB.h"

#ifndef _WIN32
#include <sys/statvfs.h>
#endif

int64_t FileSize64(FILE* f) {
#ifdef _WIN32
  if (_fseeki64(f, 0, SEEK_END) != 0) return -1;
  return _ftelli64(f);
#else
  if (fseeko(f, 0, SEEK_END) != 0) return -1;
  return ftello(f);
#endif
}

bool Seek64(FILE* f, int64_t offset) {
  if (offset < 0) return false;
#ifdef _WIN32
  return _fseeki64(f, offset, SEEK_SET) == 0;
#else
  return fseeko(f, offset, SEEK_SET) == 0;
#endif
}

namespace {


bool ReadAt(FILE* f, int64_t offset, void* buf, size_t n) {
  return Seek64(f, offset) && fread(buf, 1, n, f) == n;
}


TFilePtr OpenRead(const std::string& path) { return OpenStdFile(path, "rb"); }

// Reads one header block at the offset: a 32-bit length and that many bytes. A length that
// runs past the trailer (limit) is damage, not a shorter text: nothing is read and no
// memory is reserved for it, and the offset moves past the limit so that no later block
// is read either (the extraction reports the damaged package).
std::string ReadBlock(FILE* f, int64_t limit, uint32_t& headerOffset) {
  uint8_t len[4];
  const int64_t start = static_cast<int64_t>(headerOffset) + 4;
  if (start > limit || !ReadAt(f, headerOffset, len, 4)) {
    headerOffset = 0xFFFFFFFFu;
    return {};
  }
  const uint32_t n = Le32(len);
  if (n > limit - start) {
    headerOffset = 0xFFFFFFFFu;
    return {};
  }
  std::string text(n, '\0');
  if (n && !ReadAt(f, start, text.data(), n)) text.clear();
  headerOffset += n + 4;  // the record keeps the format's 32-bit width
  return text;
}

// After the last backslash, slash or colon: "x:demo.info" is demo.info, never a stream
// "demo.info" of a file x beside the agent.
std::string FileNamePart(const std::string& s) {
  size_t cut = s.find_last_of("/\\:");
  return cut == std::string::npos ? s : s.substr(cut + 1);
}

}  // namespace

bool IsPeImage(FILE* f) {
  uint8_t mz[2], pe[2];
  return ReadAt(f, 0, mz, 2) && ReadAt(f, kPeHeaderOffset, pe, 2) && mz[0] == 'M' &&
         mz[1] == 'Z' && pe[0] == 'P' && pe[1] == 'E';
}

bool IsPeImage(const std::string& path) {
  TFilePtr f = OpenRead(path);
  return f && IsPeImage(f.get());
}

uint64_t ReadPackageEnd(const uint8_t* bytes, size_t size) {
  if (size < kPackageEndOffset + 8) return 0;
  return (static_cast<uint64_t>(Le32(bytes + kPackageEndOffset)) << 32) |
         Le32(bytes + kPackageEndOffset + 4);
}

uint64_t ReadPackageEnd(FILE* f) {
  uint8_t field[kPackageEndOffset + 8];
  if (!ReadAt(f, 0, field, sizeof field)) return 0;
  return ReadPackageEnd(field, sizeof field);
}

bool HasSeal(const TTrailer& t) { return Le32(t.reserved20) == kSealTag; }

uint32_t TrailerSeal(const TTrailer& t, const uint8_t* tail, size_t tailSize) {
  TTrailer copy = t;
  std::memset(copy.reserved20 + 4, 0, 4);
  if (tailSize > kSealTail) {
    tail += tailSize - kSealTail;
    tailSize = kSealTail;
  }
  uLong crc = crc32(0, tail, static_cast<uInt>(tailSize));
  return static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(&copy), sizeof copy));
}

void SealTrailer(TTrailer& t, const uint8_t* tail, size_t tailSize) {
  const uint32_t tag = kSealTag;
  for (int i = 0; i < 4; ++i) t.reserved20[i] = static_cast<uint8_t>(tag >> (8 * i));
  const uint32_t seal = TrailerSeal(t, tail, tailSize);
  for (int i = 0; i < 4; ++i) t.reserved20[4 + i] = static_cast<uint8_t>(seal >> (8 * i));
}

bool SealMatches(FILE* f, int64_t trailerStart, const TTrailer& t) {
  if (!HasSeal(t)) return true;
  const int64_t from = trailerStart > static_cast<int64_t>(kSealTail) ? trailerStart - kSealTail : 0;
  uint8_t tail[kSealTail];
  const size_t n = static_cast<size_t>(trailerStart - from);
  if (trailerStart < 0 || (n && !ReadAt(f, from, tail, n))) return false;
  return TrailerSeal(t, tail, n) == Le32(t.reserved20 + 4);
}

// The trailer is found through the package-end field of an image (so that a signature may
// follow the package) or at the end of the file. Lengths that do not fit the file leave the
// record zero, so that a damaged file reads as one without a package.
void ReadTrailer(FILE* f, TTrailer& record, bool* sealBroken) {
  if (sealBroken) *sealBroken = false;
  std::memset(&record, 0, sizeof record);
  int64_t size = FileSize64(f);
  if (size < 4) return;
  bool image = IsPeImage(f);
  int64_t end = size;
  if (image) {
    uint64_t e = ReadPackageEnd(f);
    if (e > static_cast<uint64_t>(size)) return;
    if (e > 0) end = static_cast<int64_t>(e);
  }
  if (end < 4) return;
  uint8_t lenBytes[4];
  if (!ReadAt(f, end - 4, lenBytes, 4)) return;
  uint32_t len = Le32(lenBytes);
  if (len < 4 || len > end) return;
  size_t take = (len < kTrailerSize ? len : kTrailerSize) - 4;
  if (!ReadAt(f, end - len, &record, take)) std::memset(&record, 0, sizeof record);
  record.trailerLength = len;
  if (!SealMatches(f, end - len, record)) {
    // Damage where no checksum looks: nothing of this trailer may be believed.
    std::memset(&record, 0, sizeof record);
    if (sealBroken) *sealBroken = true;
    return;
  }
  if (record.headerBlockCount == 0) record.headerBlockCount = 2;
}

void TGFileInfo::Clear() {
  std::memset(&trailer, 0, sizeof trailer);
  langBlock.clear();
  settingsBlock.clear();
  downloadBlock.clear();
}

void TGFileInfo::Create(const std::string& path) {
  Clear();
  TFilePtr f = OpenRead(path);
  if (!f) return;
  ReadTrailer(f.get(), trailer);
  if (trailer.magic != kPackageMagic) return;
  // Blocks end before the trailer, which ends at the package end.
  int64_t end = FileSize64(f.get());
  const uint64_t packageEnd = IsPeImage(f.get()) ? ReadPackageEnd(f.get()) : 0;
  if (packageEnd > 0 && packageEnd <= static_cast<uint64_t>(end)) end = static_cast<int64_t>(packageEnd);
  const int64_t limit = end - trailer.trailerLength;
  langBlock = ReadBlock(f.get(), limit, trailer.headerOffset);
  settingsBlock = ReadBlock(f.get(), limit, trailer.headerOffset);
  if (trailer.headerBlockCount >= 3) downloadBlock = ReadBlock(f.get(), limit, trailer.headerOffset);
}

std::string TGFileInfo::UpdateLocation() const { return SUB::Item(settingsBlock, 0, ""); }
std::string TGFileInfo::InfoFileName() const { return FileNamePart(SUB::Item(settingsBlock, 1, "")); }

std::string TGFileInfo::OriginalFileName() const {
  std::string name = InfoFileName();
  return name.substr(0, name.find('.')) + ".original";
}

std::string TGFileInfo::AgentExeName() const { return SUB::Item(settingsBlock, 2, ""); }

std::string TGFileInfo::UpdateToken(bool unscramble) const {
  std::string t = SUB::Item(settingsBlock, 3, "");
  return unscramble ? Unscramble(t) : t;
}

bool TGFileInfo::IsSilent() const { return SUB::Item(settingsBlock, 4, "") == "1"; }
std::string TGFileInfo::UpdatePublicKey() const { return SUB::Item(settingsBlock, 5, ""); }
std::string TGFileInfo::DownloadSource() const { return SUB::Item(downloadBlock, 0, ""); }
std::string TGFileInfo::DownloadFileName() const { return SUB::Item(downloadBlock, 1, ""); }
bool TGFileInfo::NoLocalCopy() const { return SUB::Item(downloadBlock, 2, "") == "1"; }

std::string TGFileInfo::DownloadToken(bool unscramble) const {
  std::string t = SUB::Item(downloadBlock, 3, "");
  return unscramble ? Unscramble(t) : t;
}

std::string TGFileInfo::DownloadSize() const { return SUB::Item(downloadBlock, 4, ""); }
std::string TGFileInfo::DownloadSha256() const { return SUB::Item(downloadBlock, 5, ""); }

bool TGFileInfo::SameDownloadToken(const TGFileInfo& other) const {
  return SameToken(DownloadToken(false), other.DownloadToken(false));
}

bool TGFileInfo::SameUpdateToken(const TGFileInfo& other) const {
  return SameToken(UpdateToken(false), other.UpdateToken(false));
}

int64_t TGFileInfo::SpaceRequiredForCluster(int64_t c) const {
  int entry = 0;
  for (int k = 1; k <= 8; ++k)
    if (c >= (int64_t{256} << k)) entry = k;
  return trailer.space[entry];
}

int64_t TGFileInfo::SpaceRequired(const std::string& folder) const {
  return SpaceRequiredForCluster(ClusterSize(folder));
}

bool ChecksumMatches(uint32_t computed, uint32_t stored) {
  return computed == stored || computed == kChecksumMarker || stored == kChecksumMarker;
}

// A 32-bit sum, not a CRC: the words of the package up to 8 bytes before the trailer,
// plus the marker once per full 4096-byte block. With a package-end field the first 512
// bytes (which hold the field) are left out, so that the builder can patch the field
// after summing.
uint32_t PackageChecksum(const std::string& path, uint32_t trailerLength) {
  TFilePtr f = OpenRead(path);
  if (!f) return 0;
  int64_t size = FileSize64(f.get());
  if (size > kChecksumSizeLimit) return kChecksumMarker;
  int64_t span = size;
  uint64_t end = IsPeImage(f.get()) ? ReadPackageEnd(f.get()) : 0;
  if (end > 0) span = static_cast<int64_t>(end);
  span -= trailerLength;
  int64_t start = 0;
  if (end > 0) {
    span -= 512;
    start = 512;
  }
  if (!Seek64(f.get(), start)) return 0;
  uint32_t sum = 0;
  std::vector<uint8_t> block(4096);
  for (;;) {
    size_t got = fread(block.data(), 1, block.size(), f.get());
    for (size_t i = 0; i + 4 <= got; i += 4) {
      span -= 4;
      if (span > 4) sum += Le32(&block[i]);
    }
    if (span > 4) sum += kChecksumMarker;
    if (got < block.size()) break;
  }
  return sum;
}

#ifndef _WIN32
int64_t ClusterSize(const std::string& path) {
  struct statvfs st;
  std::string dir = path.empty() ? std::string(".") : path;
  if (statvfs(dir.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.f_bsize);
}
#endif

namespace {

std::string RandomDefault() { return RandomNumberText(0, 99998); }

}  // namespace

// Stored form: every byte of [B1, P, Q, P pad bytes, token, Q-1 pad bytes, check, Bn]
// as two hex digits, each character code raised by 50. B2..Bn-1 are XORed with B1^Bn,
// the check byte is the 8-bit sum of all other stored bytes. A last odd character is
// ignored.
bool DecodeToken(const std::string& text, std::string& plain) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = HexDigit(static_cast<char>(static_cast<uint8_t>(text[i]) - 50));
    int lo = HexDigit(static_cast<char>(static_cast<uint8_t>(text[i + 1]) - 50));
    if (hi < 0 || lo < 0) return false;
    b.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  size_t n = b.size();
  if (n <= 4) return false;
  uint8_t check = 0;
  for (size_t i = 0; i < n; ++i)
    if (i != n - 2) check = static_cast<uint8_t>(check + b[i]);
  if (check != b[n - 2]) return false;
  uint8_t key = b[0] ^ b[n - 1];
  for (size_t i = 1; i + 1 < n; ++i) b[i] ^= key;
  size_t p = b[1], q = b[2];
  // 1-based position P + 4 is index P + 3; the length must fit what is there.
  if (p + q + 4 > n) return false;
  plain.assign(b.begin() + static_cast<std::ptrdiff_t>(p + 3),
               b.begin() + static_cast<std::ptrdiff_t>(n - q - 1));
  return true;
}

// A failed unscramble returns a random number, so that it never equals a real token.
std::string Unscramble(const std::string& text) {
  std::string plain;
  return DecodeToken(text, plain) ? plain : RandomDefault();
}

bool TokenIs(const std::string& stored, const std::string& plain) {
  std::string decoded;
  return !plain.empty() && DecodeToken(stored, decoded) && decoded == plain;
}

bool SameToken(const std::string& storedA, const std::string& storedB) {
  std::string a;
  return DecodeToken(storedA, a) && TokenIs(storedB, a);
}

std::string PartBaseName(const std::string& path) {
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".001") == 0)
    return path.substr(0, path.size() - 4);
  return path;
}

std::string PartName(const std::string& base, int part) {
  char num[16];
  std::snprintf(num, sizeof num, ".%03d", part);
  return base + num;
}

std::string ScrambleToken(const std::string& token) {
  std::mt19937 rng(static_cast<unsigned>(RandomNumber(0, 0xFFFFFFFF)));
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  uint8_t p = static_cast<uint8_t>(rnd(2, 9)), q = static_cast<uint8_t>(rnd(1, 9));
  std::vector<uint8_t> b;
  b.push_back(static_cast<uint8_t>(rnd(0, 255)));
  b.push_back(p);
  b.push_back(q);
  for (int i = 0; i < p; ++i) b.push_back(static_cast<uint8_t>(rnd(0, 255)));
  b.insert(b.end(), token.begin(), token.end());
  for (int i = 0; i < q - 1; ++i) b.push_back(static_cast<uint8_t>(rnd(0, 255)));
  b.push_back(0);  // check, filled below
  b.push_back(static_cast<uint8_t>(rnd(0, 255)));
  size_t n = b.size();
  uint8_t key = b[0] ^ b[n - 1];
  for (size_t i = 1; i + 1 < n; ++i) b[i] ^= key;
  uint8_t check = 0;
  for (size_t i = 0; i < n; ++i)
    if (i != n - 2) check = static_cast<uint8_t>(check + b[i]);
  b[n - 2] = check;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t v : b) {
    out.push_back(static_cast<char>(kHex[v >> 4] + 50));
    out.push_back(static_cast<char>(kHex[v & 15] + 50));
  }
  return out;
}

namespace {
// Device names that Windows resolves in any folder, with or without an extension
// ("nul.txt" is the null device too), and with trailing dots or blanks dropped.
bool IsDeviceName(std::string element) {
  const size_t dot = element.find('.');
  if (dot != std::string::npos) element.resize(dot);
  while (!element.empty() && (element.back() == ' ' || element.back() == '.')) element.pop_back();
  element = UpperCase(element);
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (const char* n : kNames)
    if (element == n) return true;
  if (element.size() == 4 && (element.compare(0, 3, "COM") == 0 || element.compare(0, 3, "LPT") == 0)) {
    // Windows also takes the superscript digits of the ANSI page ("COM\xB9" is COM1).
    const unsigned char d = static_cast<unsigned char>(element[3]);
    return (d >= '0' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
  }
  return false;
}

std::string ElementProblem(const std::string& el) {
  if (el.empty()) return "the name has an empty folder part";
  if (el == "." || el == "..") return "the name leaves the target folder (\"" + el + "\")";
  // Windows drops trailing dots and blanks, so "..." and ". ." would climb as well.
  if (el.back() == '.' || el.back() == ' ')
    return "a part of the name ends in a dot or a blank, which Windows drops";
  if (IsDeviceName(el)) return "\"" + el + "\" is a device name on Windows";
  return "";
}
}  // namespace

std::string NormalizeEntryName(const std::string& name) {
  std::string n = name;
  for (char& c : n)
    if (c == '/') c = '\\';
  return n;
}

std::string EntryNameProblem(const std::string& raw) {
  const std::string name = NormalizeEntryName(raw);
  if (name.empty()) return "the name is empty";
  if (name.size() > kMaxEntryName)
    return "the name is longer than " + std::to_string(kMaxEntryName) + " characters";
  if (name[0] == '\\') return "the name is absolute or a UNC path";
  for (unsigned char c : name) {
    if (c < 0x20) return "the name holds a control character";
    if (std::strchr(":<>\"?|*", c))
      return std::string("the name holds \"") + static_cast<char>(c) +
             "\" (drive, stream, list delimiter or engine marker)";
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('\\', start);
    if (end == std::string::npos) end = name.size();
    const std::string why = ElementProblem(name.substr(start, end - start));
    if (!why.empty()) return why;
    start = end + 1;
  }
  return "";
}

bool IsSafeEntryName(const std::string& name) { return EntryNameProblem(name).empty(); }
