#include "builder/PackWrite.h"

#include <zlib.h>
#ifdef MELVOX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <new>

#include "support/StdFile.h"
#include "support/Utils.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif

void SerialFor(size_t count, const std::function<void(size_t)>& job) {
  for (size_t i = 0; i < count; ++i) job(i);
}

// ---------------------------------------------------------------- building blocks

namespace {

bool HasByte(const std::string& s, const char* bytes, size_t n) {
  return s.find_first_of(bytes, 0, n) != std::string::npos;
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool BuildList(const std::vector<std::string>& items, std::string& list, std::string& error) {
  list = "|";
  for (const auto& it : items) {
    if (HasByte(it, "|\0", 2)) {
      error = "the value \"" + it + "\" holds \"|\" or a zero byte, which the list cannot store";
      return false;
    }
    list += it + "|";
  }
  return true;
}

bool BuildLangBlock(const std::vector<TLangSection>& sections, std::string& block, std::string& error) {
  block.clear();
  if (sections.empty()) return true;  // the stub then uses its built-in texts
  static const char kBad[] = {'\0', '\x01', '\x02'};
  block = "\x02";
  for (const auto& s : sections) {
    if (s.name.empty() || HasByte(s.name, kBad, 3)) {
      error = "language name \"" + s.name + "\" is empty or holds a byte 0x00, 0x01 or 0x02";
      return false;
    }
    block += "\x01" + s.name + "\x01";
    for (const auto& [key, value] : s.entries) {
      if (key.empty() || HasByte(key, kBad, 3) || key.find('=') != std::string::npos) {
        error = "language " + s.name + ": key \"" + key + "\" is empty or holds \"=\" or a byte 0x00, 0x01 or 0x02";
        return false;
      }
      if (HasByte(value, kBad, 3)) {
        error = "language " + s.name + ": the value of " + key +
                " holds a byte 0x00, 0x01 or 0x02, which the language block cannot store";
        return false;
      }
      block += key + "=" + value + "\x01";
    }
    block += "\x02";
  }
  return true;
}

bool NormaliseEntryName(const std::string& name, std::string& out, std::string& why) {
  why = EntryNameProblem(name);
  out = why.empty() ? NormalizeEntryName(name) : std::string();
  return why.empty();
}

uint32_t DosDateTime(int64_t unixTime) {
  time_t t = static_cast<time_t>(unixTime);
  struct tm tmv {};
#ifdef _WIN32
  if (localtime_s(&tmv, &t) != 0) return 0;
#else
  if (!localtime_r(&t, &tmv)) return 0;
#endif
  int year = tmv.tm_year + 1900;
  if (year < 1980 || year > 2107) return 0;
  uint32_t date = ((year - 1980) << 9) | ((tmv.tm_mon + 1) << 5) | tmv.tm_mday;
  uint32_t time = (tmv.tm_hour << 11) | (tmv.tm_min << 5) | (tmv.tm_sec / 2);
  return (date << 16) | time;
}

void ComputeSpaceTable(const std::vector<uint64_t>& sizes, uint32_t table[kSpaceTableEntries]) {
  for (int k = 0; k < kSpaceTableEntries; ++k) {
    uint64_t cluster = k == 0 ? 1 : (uint64_t{256} << k);
    uint64_t sum = 0;
    for (uint64_t s : sizes) sum += (s + cluster - 1) / cluster * cluster;
    // The field is 32 bits wide: a larger need reads as the largest value, never as less.
    table[k] = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
  }
}

bool CheckStubImage(const std::string& path, std::string& why) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return why = "cannot open the stub " + path, false;
  uint8_t head[0x104] = {};
  size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (got < sizeof head || head[0] != 'M' || head[1] != 'Z' || head[0x100] != 'P' || head[0x101] != 'E' ||
      head[0x102] || head[0x103])
    return why = path + " is not a Melvox stub: no PE header at offset 0x100", false;
  for (int i = 0xF8; i < 0x100; ++i)
    if (head[i])
      return why = path + " is not a Melvox stub: bytes 0xF8..0xFF are not free (a package is "
                          "already attached, or the image was not prepared)", false;
  TGFileInfo info(path);
  if (info.HasPackage()) return why = path + " already carries a package", false;
  return true;
}

// ---------------------------------------------------------------- the writer

namespace {

// The compression unit; units are compressed in parallel, a round at a time, so that
// memory stays bounded. libdeflate starts each unit afresh (it takes no history): 4 MB
// units lose about 0.1 % of text to the restarts where 1 MB units lost 0.4 %. zlib
// carries the history into each unit, so its units stay small.
#ifdef MELVOX_HAVE_LIBDEFLATE
constexpr size_t kChunk = 4 << 20;
constexpr size_t kBatchChunks = 8;
#else
constexpr size_t kChunk = 1 << 20;
constexpr size_t kBatchChunks = 16;
#endif
constexpr size_t kWindow = 32768;        // deflate history carried across chunks (zlib)
constexpr uint64_t kHuge = ~uint64_t{0} >> 2;
constexpr uint64_t kMinFurtherPiece = 8192;


// The PE checksum of a whole file (16-bit words with the carry folded back, plus the
// length; the field itself counts as zero), written into its field.
bool WriteImageChecksum(FILE* f, uint64_t size) {
  uint8_t head[0x200];
  if (std::fflush(f) != 0 || !Seek64(f, 0) || std::fread(head, 1, sizeof head, f) != sizeof head) return false;
  const uint64_t field = Le32(head + 0x3C) + 24 + 64;
  if (field + 4 > sizeof head) return false;
  if (!Seek64(f, 0)) return false;
  std::vector<uint8_t> buf(1 << 20);
  uint64_t sum = 0, at = 0;
  for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0; at += n) {
    if (n % 2) buf[n] = 0;  // only the file's last block can be odd
    for (size_t i = 0; i < n; i += 2) {
      if (at + i == field || at + i == field + 2) continue;
      sum += buf[i] | static_cast<uint32_t>(buf[i + 1]) << 8;
      sum = (sum & 0xFFFF) + (sum >> 16);
    }
  }
  if (at != size) return false;
  sum = (sum & 0xFFFF) + (sum >> 16);
  uint8_t value[4];
  Put32(value, static_cast<uint32_t>(sum + size));
  return Seek64(f, static_cast<int64_t>(field)) && std::fwrite(value, 1, 4, f) == 4 && std::fflush(f) == 0;
}

std::string Errno(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// An absolute, symlink-free spelling of a path whose file may not exist yet, for telling
// whether two names denote the same file.
std::string CanonicalPath(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  std::string dir = cut == std::string::npos ? "." : path.substr(0, cut == 0 ? 1 : cut);
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
#ifdef _WIN32
  char buf[_MAX_PATH * 2];
  if (!_fullpath(buf, dir.c_str(), sizeof buf)) return path;
  std::string full = std::string(buf) + "\\" + name;
  for (char& c : full) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::replace(full.begin(), full.end(), '/', '\\');
  return full;
#else
  char* real = realpath(dir.c_str(), nullptr);
  if (!real) return path;
  std::string full = std::string(real) + "/" + name;
  std::free(real);
  return full;
#endif
}

// Creates the folders leading to a file; existing ones are fine.
void MakeParentFolders(const std::string& file) {
  for (size_t i = 1; i < file.size(); ++i) {
    if (file[i] != '/' && file[i] != '\\') continue;
    std::string dir = file.substr(0, i);
    if (dir.size() == 2 && dir[1] == ':') continue;
#ifdef _WIN32
    _mkdir(dir.c_str());
#else
    mkdir(dir.c_str(), 0777);
#endif
  }
}

// Reads [offset, offset + n) of a file of the table.
bool ReadSource(const TPackFile& file, FILE* f, uint64_t offset, size_t n, uint8_t* out) {
  if (file.generated) {
    if (offset + n > file.data.size()) return false;
    std::memcpy(out, file.data.data() + offset, n);
    return true;
  }
  return Seek64(f, static_cast<int64_t>(offset)) && std::fread(out, 1, n, f) == n;
}

// Thrown by the compressor when zlib fails (out of memory): the build stops with a message
// rather than write a stream that is cut short.
struct TDeflateFailed {};

// Raw deflate with zlib of data after the history dict. A non-final piece ends with a
// sync flush (byte aligned), so pieces compressed apart can be joined into one stream.
[[maybe_unused]] std::string ZlibDeflateRaw(const uint8_t* dict, size_t dictLen, const uint8_t* data, size_t len, int level,
                           bool finish) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw TDeflateFailed{};
  if (dictLen) deflateSetDictionary(&z, dict, static_cast<uInt>(dictLen));
  std::string out(deflateBound(&z, static_cast<uLong>(len)) + 64, '\0');
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(len);
  size_t done = 0;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(&out[done]);
    z.avail_out = static_cast<uInt>(out.size() - done);
    int rc = deflate(&z, finish ? Z_FINISH : Z_SYNC_FLUSH);
    done = out.size() - z.avail_out;
    if (finish ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0)) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      deflateEnd(&z);
      throw TDeflateFailed{};
    }
    out.resize(out.size() * 2);
  }
  deflateEnd(&z);
  out.resize(done);
  return out;
}

#ifdef MELVOX_HAVE_LIBDEFLATE
// libdeflate's compressor for a level, one per thread and level (the strong levels take
// megabytes of state to set up).
libdeflate_compressor* Compressor(int level) {
  struct TCache {
    libdeflate_compressor* c[kMaxLevel + 1] = {};
    ~TCache() {
      for (auto* p : c)
        if (p) libdeflate_free_compressor(p);
    }
  };
  thread_local TCache cache;
  if (!cache.c[level]) cache.c[level] = libdeflate_alloc_compressor(level);
  if (!cache.c[level]) throw TDeflateFailed{};
  return cache.c[level];
}

// Turns a whole raw deflate stream into a piece that another follows: the final-block bit
// of its last block is cleared and an empty stored block ends it on a byte boundary (what
// zlib's sync flush writes). The last block is found by walking the blocks with inflate.
void MakeNonFinal(std::string& stream) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw TDeflateFailed{};
  auto* bytes = reinterpret_cast<uint8_t*>(&stream[0]);
  z.next_in = bytes;
  z.avail_in = static_cast<uInt>(stream.size());
  size_t finalAt = 0;  // the byte and bit of the current block's final-block bit
  unsigned finalBit = 1;
  bool ended = false;
  std::vector<uint8_t> sink(1 << 16);
  // Inflate stops at each block boundary (data_type 128: the low three bits are the bits
  // left unread in the last byte taken; 64: the block just read was the final one).
  for (;;) {
    z.next_out = sink.data();
    z.avail_out = static_cast<uInt>(sink.size());
    const int rc = inflate(&z, Z_BLOCK);
    if (rc != Z_OK) break;
    if (!(z.data_type & 128)) continue;
    if (z.data_type & 64) {
      ended = true;
      break;
    }
    const unsigned unused = z.data_type & 7;
    const size_t used = static_cast<size_t>(z.next_in - bytes);
    finalAt = unused ? used - 1 : used;
    finalBit = unused ? 0x100u >> unused : 1u;
  }
  const unsigned unusedAtEnd = z.data_type & 7;
  const bool whole = ended && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole || finalAt >= stream.size()) throw TDeflateFailed{};
  bytes[finalAt] &= static_cast<uint8_t>(~finalBit);
  // An empty stored block: three header bits of zero, padding to the byte, then 0, ~0.
  if (unusedAtEnd < 3) stream.push_back('\0');
  stream.append("\x00\x00\xff\xff", 4);
}

// The same with libdeflate, which compresses harder and faster but takes no history: a
// chunk starts without the 32 KB before it (a loss of well under 1 % at 1 MB chunks).
std::string LibdeflateRaw(const uint8_t* data, size_t len, int level, bool finish) {
  libdeflate_compressor* c = Compressor(level);
  std::string out(libdeflate_deflate_compress_bound(c, len), '\0');
  const size_t n = libdeflate_deflate_compress(c, data, len, &out[0], out.size());
  if (n == 0) throw TDeflateFailed{};
  out.resize(n);
  if (!finish) MakeNonFinal(out);
  return out;
}
#endif

// A piece of raw deflate: with libdeflate where the builder has it, else with zlib.
std::string DeflateRaw(const uint8_t* dict, size_t dictLen, const uint8_t* data, size_t len, int level, bool finish) {
#ifdef MELVOX_HAVE_LIBDEFLATE
  (void)dict;
  (void)dictLen;
  return LibdeflateRaw(data, len, level, finish);
#else
  return ZlibDeflateRaw(dict, dictLen, data, len, level, finish);
#endif
}

// Deflate "stored" blocks (byte aligned, as every piece before them ends): the bytes as
// they are, 5 bytes of framing per 65535.
std::string StoredBlocks(const uint8_t* data, size_t len, bool finish) {
  std::string out;
  out.reserve(len + (len / 65535 + 1) * 5);
  size_t pos = 0;
  do {
    size_t n = std::min<size_t>(65535, len - pos);
    bool last = finish && pos + n == len;
    const char frame[5] = {static_cast<char>(last ? 1 : 0), static_cast<char>(n & 0xFF), static_cast<char>(n >> 8),
                           static_cast<char>(~n & 0xFF), static_cast<char>((~n >> 8) & 0xFF)};
    out.append(frame, 5).append(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
  } while (pos < len);
  return out;
}

// One chunk of an entry. Random or already packed data (media, archives) costs deflate as
// much time as text and gains nothing: when its first 64 KB shrink by less than 1/64,
// the chunk goes out as stored blocks without trying the rest.
constexpr size_t kSample = 65536;

bool Incompressible(const uint8_t* dict, size_t dictLen, const uint8_t* data, size_t len, int level) {
  if (len <= 2 * kSample) return false;
  return DeflateRaw(dict, dictLen, data, kSample, level, false).size() >= kSample - kSample / 64;
}

std::string PackChunk(const uint8_t* dict, size_t dictLen, const uint8_t* data, size_t len, int level, bool finish) {
  if (Incompressible(dict, dictLen, data, len, level)) return StoredBlocks(data, len, finish);
  return DeflateRaw(dict, dictLen, data, len, level, finish);
}

uint8_t ZlibHeaderFlags(int level) {
  int levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (0x78u << 8) | (levelFlags << 6);
  header += 31 - header % 31;
  return static_cast<uint8_t>(header & 0xFF);
}

struct Chunk {
  size_t file = 0;
  uint64_t offset = 0;
  size_t length = 0;
  std::string packed;
  uint32_t adler = 0;
  bool failed = false;
};

class Writer {
public:
  Writer(const TPackInput& input, const std::string& out, const TParallelFor& parallel, TPackReport& report,
         const TPackProgress& progress)
      : input_(input), out_(out), parallel_(parallel), report_(report), progress_(progress) {}
  ~Writer() { Abandon(); }
  bool Run(std::string& error);

private:
  struct Part {
    std::string path, tmp;
    TFilePtr f;
    uint64_t pos = 0;         // bytes written so far
    uint64_t headerOffset = 0;
    uint32_t entries = 0;
    bool image = false;
  };

  bool Fail(const std::string& e) { if (error_.empty()) error_ = e; return false; }
  bool FailWrite(const std::string& e) { report_.writeFailed = true; return Fail(e); }
  bool Write(const void* p, size_t n);
  // Fills in bytes written before (a length, a CRC) and goes back to the end.
  bool PatchAt(uint64_t at, const void* p, size_t n);
  bool OpenPart(bool withStub, const std::string& path);
  bool ClosePart(bool nextFollows);
  bool WriteFile(size_t index);
  bool WriteCompressedPiece(size_t index, FILE* src, uint64_t& offset, bool& wroteData);
  bool WriteStoredPiece(size_t index, FILE* src, uint64_t from, uint64_t to);
  uint64_t Room() const;
  uint64_t MaxEntry() const { return std::min<uint64_t>(input_.maxEntryPayload, 0x7FFF0000) + 4; }
  const Chunk* PreparedChunk(size_t file, uint64_t offset);
  void PlanChunks();
  void Abandon();
  std::string Header(const TPackFile& f) const;
  // A stored piece's header carries the CRC-32 of its data as a third item ("C" and eight
  // hex digits), filled in once the data is written: readers of the plain format take
  // items 0 and 1 only. Compressed pieces need none (their stream has its Adler-32).
  std::string StoredHeader(const TPackFile& f) const { return Header(f) + "C00000000|"; }

  const TPackInput& input_;
  std::string out_;
  TParallelFor parallel_;
  TPackReport& report_;
  const TPackProgress& progress_;
  uint64_t filesBefore_ = 0;  // input bytes of the files before the one being packed
  void Advance(size_t index, uint64_t offset) {
    if (progress_) progress_(filesBefore_ + offset, input_.files[index].name);
  }
  std::string error_;
  std::string stub_;
  std::string blocks_;
  uint8_t blockCount_ = 2;
  uint32_t space_[kSpaceTableEntries] = {};
  std::vector<Part> done_;
  Part cur_;
  int partNumber_ = 0;
  std::string base_;
  std::vector<Chunk> plan_;              // every chunk of every compressed file, in order
  std::map<size_t, size_t> chunkIndex_;  // file -> index of its first chunk in plan_
  size_t batchStart_ = 0, batchEnd_ = 0;
};

bool Writer::Write(const void* p, size_t n) {
  if (n && std::fwrite(p, 1, n, cur_.f.get()) != n) return FailWrite(Errno("cannot write", cur_.path));
  cur_.pos += n;
  return true;
}

bool Writer::PatchAt(uint64_t at, const void* p, size_t n) {
  FILE* f = cur_.f.get();
  if (!Seek64(f, static_cast<int64_t>(at)) || std::fwrite(p, 1, n, f) != n ||
      !Seek64(f, static_cast<int64_t>(cur_.pos)))
    return FailWrite(Errno("cannot write", cur_.path));
  return true;
}

uint64_t Writer::Room() const {
  if (!input_.partSize) return kHuge;
  uint64_t used = cur_.pos + kTrailerSize;
  return used >= input_.partSize ? 0 : input_.partSize - used;
}

std::string Writer::Header(const TPackFile& f) const {
  std::string item0 = f.engine ? f.name + "*" + f.engineArgs : f.name;
  return "|" + item0 + "|" + std::to_string(f.dosDate) + "|";
}

bool Writer::OpenPart(bool withStub, const std::string& path) {
  cur_ = Part{};
  cur_.path = path;
  cur_.tmp = path + ".tmp-melvox-pack";
  cur_.f.reset(std::fopen(cur_.tmp.c_str(), "wb+"));
  if (!cur_.f) return FailWrite(Errno("cannot create", cur_.tmp));
  if (withStub) {
    cur_.image = true;
    if (!Write(stub_.data(), stub_.size())) return false;
  }
  cur_.headerOffset = cur_.pos;
  if (cur_.headerOffset > 0xFFFFFFFFu - blocks_.size()) return Fail("the stub and header blocks pass 4 GB");
  if (!Write(blocks_.data(), blocks_.size())) return false;
  if (input_.partSize && cur_.pos + kTrailerSize > input_.partSize)
    return Fail("the part size " + std::to_string(input_.partSize) + " is too small: " + path +
                " needs " + std::to_string(cur_.pos + kTrailerSize) + " bytes for the " +
                (withStub ? "stub, " : "") + "header blocks and trailer alone");
  return true;
}

bool Writer::ClosePart(bool nextFollows) {
  TTrailer t{};
  t.format = 1;
  t.headerBlockCount = blockCount_;
  t.headerOffset = static_cast<uint32_t>(cur_.headerOffset);
  t.fileCount = cur_.entries;
  t.magic = kPackageMagic;
  t.checksum = 0;  // filled in once the file is complete
  std::memcpy(t.space, space_, sizeof space_);
  t.reserved64 = 1;
  t.flags = static_cast<uint8_t>((input_.flags & ~kFlagNextPart) | (nextFollows ? kFlagNextPart : 0));
  t.internetSetup = input_.internetSetup;
  t.askBeforeDownload = input_.askBeforeDownload;
  t.createAgentCopy = input_.createAgentCopy;
  t.updateAgent = input_.updateAgent;
  t.trailerLength = kTrailerSize;
  FILE* f = cur_.f.get();
  // A piece rewritten as stored may have left bytes behind the current end.
  if (!Seek64(f, static_cast<int64_t>(cur_.pos)) || !Write(&t, sizeof t)) return FailWrite(Errno("cannot write", cur_.path));
  uint64_t end = cur_.pos;
  if (std::fflush(f) != 0) return FailWrite(Errno("cannot write", cur_.path));
#ifdef _WIN32
  if (_chsize_s(_fileno(f), static_cast<int64_t>(end)) != 0) return FailWrite(Errno("cannot write", cur_.path));
#else
  if (ftruncate(fileno(f), static_cast<off_t>(end)) != 0) return FailWrite(Errno("cannot write", cur_.path));
#endif
  if (cur_.image) {
    // The package-end field lets a signature follow the package; it must be in place
    // before summing, because a set field moves the sum past the first 512 bytes.
    uint8_t field[8];
    Put32(field, static_cast<uint32_t>(end >> 32));
    Put32(field + 4, static_cast<uint32_t>(end));
    if (!Seek64(f, kPackageEndOffset) || std::fwrite(field, 1, 8, f) != 8) return FailWrite(Errno("cannot write", cur_.path));
  }
  if (std::fflush(f) != 0) return FailWrite(Errno("cannot write", cur_.path));
  t.checksum = PackageChecksum(cur_.tmp, kTrailerSize);
  // The seal covers what the checksum leaves out: the trailer and the bytes just before it.
  uint8_t tail[kSealTail];
  const uint64_t tableEnd = end - kTrailerSize;
  const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(kSealTail, tableEnd));
  if (!Seek64(f, static_cast<int64_t>(tableEnd - tailSize)) || std::fread(tail, 1, tailSize, f) != tailSize)
    return FailWrite(Errno("cannot read", cur_.path));
  SealTrailer(t, tail, tailSize);
  if (!Seek64(f, static_cast<int64_t>(tableEnd)) || std::fwrite(&t, 1, sizeof t, f) != sizeof t)
    return FailWrite(Errno("cannot write", cur_.path));
  // A stub the builder gave the vendor's resources carries the PE checksum of the whole
  // file, as signing tools write it. It lies in the first 512 bytes, which the package
  // checksum leaves out once the package-end field is set.
  if (cur_.image && !input_.stubImage.empty() && !WriteImageChecksum(f, end))
    return FailWrite(Errno("cannot write", cur_.path));
  if (std::fclose(cur_.f.release()) != 0) return FailWrite(Errno("cannot write", cur_.path));
  report_.outputBytes += end;
  report_.entries += cur_.entries;
  done_.push_back(std::move(cur_));
  cur_ = Part{};
  return true;
}

void Writer::Abandon() {
  cur_.f.reset();
  if (!cur_.tmp.empty()) std::remove(cur_.tmp.c_str());
  for (auto& p : done_) std::remove(p.tmp.c_str());
  done_.clear();
  cur_ = Part{};
}

void Writer::PlanChunks() {
  for (size_t i = 0; i < input_.files.size(); ++i) {
    const TPackFile& f = input_.files[i];
    if (f.stored) continue;
    chunkIndex_[i] = plan_.size();
    for (uint64_t off = 0; off < f.size; off += kChunk) {
      Chunk c;
      c.file = i;
      c.offset = off;
      c.length = static_cast<size_t>(std::min<uint64_t>(kChunk, f.size - off));
      plan_.push_back(std::move(c));
    }
  }
}

// The chunk of the plan that starts at offset, compressed with its full history, or null
// when the offset is not a chunk start. Chunks are compressed a batch at a time, ahead of
// the writer, so that memory stays bounded whatever the file sizes.
const Chunk* Writer::PreparedChunk(size_t file, uint64_t offset) {
  auto it = chunkIndex_.find(file);
  if (it == chunkIndex_.end() || offset % kChunk) return nullptr;
  size_t g = it->second + static_cast<size_t>(offset / kChunk);
  if (g >= plan_.size() || plan_[g].file != file) return nullptr;
  if (g < batchStart_ || g >= batchEnd_) {
    for (size_t i = batchStart_; i < batchEnd_; ++i) std::string().swap(plan_[i].packed);
    batchStart_ = g;
    batchEnd_ = std::min(plan_.size(), g + kBatchChunks);
    parallel_(batchEnd_ - batchStart_, [this](size_t k) {
      Chunk& c = plan_[batchStart_ + k];
      // Nothing may leave a worker thread: a failure is a flag the writer reports.
      try {
        const TPackFile& f = input_.files[c.file];
        size_t dict = static_cast<size_t>(std::min<uint64_t>(kWindow, c.offset));
        std::vector<uint8_t> buf(dict + c.length);
        TFilePtr src(f.generated ? nullptr : std::fopen(f.source.c_str(), "rb"));
        if ((!f.generated && !src) || !ReadSource(f, src.get(), c.offset - dict, buf.size(), buf.data())) {
          c.failed = true;
          return;
        }
        bool last = c.offset + c.length == f.size;
        c.packed = PackChunk(buf.data(), dict, buf.data() + dict, c.length, input_.level, last);
        c.adler = static_cast<uint32_t>(adler32(1, buf.data() + dict, static_cast<uInt>(c.length)));
      } catch (...) {
        c.failed = true;
      }
    });
  }
  return &plan_[g];
}

// One entry holding the bytes from offset on, as many as fit the part; advances offset.
bool Writer::WriteCompressedPiece(size_t index, FILE* src, uint64_t& offset, bool& wroteData) {
  const TPackFile& file = input_.files[index];
  const std::string header = Header(file) + '\0';
  const std::string headerPacked =
      DeflateRaw(nullptr, 0, reinterpret_cast<const uint8_t*>(header.data()), header.size(), input_.level, false);
  // length + zlib header + packed entry header ... + final empty block + Adler-32
  const uint64_t fixed = 4 + 2 + headerPacked.size() + 2 + 4;
  const uint64_t minData = offset < file.size ? 16 : 0;
  uint64_t room = std::min(Room(), MaxEntry());
  wroteData = false;
  if (room < fixed + minData) return true;  // the caller moves on to the next part

  const uint64_t entryStart = cur_.pos;
  const uint64_t pieceStart = offset;
  uint8_t lead[6] = {0, 0, 0, 0, 0x78, ZlibHeaderFlags(input_.level)};
  if (!Write(lead, 6) || !Write(headerPacked.data(), headerPacked.size())) return false;
  uint32_t adler = static_cast<uint32_t>(adler32(1, reinterpret_cast<const uint8_t*>(header.data()),
                                                 static_cast<uInt>(header.size())));
  uint64_t used = fixed;  // bytes of the entry counted so far, closing bytes included
  bool finalBlock = false;
  std::vector<uint8_t> buf;

  while (offset < file.size && !finalBlock) {
    uint64_t chunkEnd = std::min(file.size, (offset / kChunk + 1) * kChunk);
    size_t len = static_cast<size_t>(chunkEnd - offset);
    // History the decoder has of this file: only what this piece carries.
    uint64_t dictFrom = std::max(pieceStart, offset > kWindow ? offset - kWindow : 0);
    const Chunk* prepared = PreparedChunk(index, offset);
    if (prepared && prepared->failed)
      return Fail("cannot read or compress " + (file.generated ? file.name : file.source));
    std::string packed;
    uint32_t chunkAdler = 0;
    bool chunkFinal = false;
    auto load = [&]() {
      size_t dict = static_cast<size_t>(offset - dictFrom);
      buf.resize(dict + len);
      return ReadSource(file, src, dictFrom, buf.size(), buf.data());
    };
    bool fullHistory = dictFrom == (offset > kWindow ? offset - kWindow : 0);
    if (prepared && fullHistory) {
      packed = prepared->packed;
      chunkAdler = prepared->adler;
      chunkFinal = chunkEnd == file.size;
    } else {
      if (!load()) return Fail("cannot read " + file.source + " (did it change while packing?)");
      size_t dict = static_cast<size_t>(offset - dictFrom);
      chunkFinal = chunkEnd == file.size;
      packed = PackChunk(buf.data(), dict, buf.data() + dict, len, input_.level, chunkFinal);
      chunkAdler = static_cast<uint32_t>(adler32(1, buf.data() + dict, static_cast<uInt>(len)));
    }
    if (used + packed.size() <= room) {
      if (!Write(packed.data(), packed.size())) return false;
      used += packed.size();
      adler = static_cast<uint32_t>(adler32_combine(adler, chunkAdler, static_cast<z_off_t>(len)));
      offset = chunkEnd;
      Advance(index, offset);
      finalBlock = chunkFinal;
      wroteData = true;
      continue;
    }
    // The chunk does not fit: find the longest prefix whose stream (ended with a final
    // block) does. Coarse steps are enough: a part loses at most what it would not take a
    // further piece for (1/128 of a 1 MB chunk).
    if (!load()) return Fail("cannot read " + file.source + " (did it change while packing?)");
    size_t dict = static_cast<size_t>(offset - dictFrom);
    uint64_t avail = room - used + 2;  // a finished prefix needs no separate final block
    size_t lo = 0, hi = len;
    std::string best;
    if (avail > 2 * kSample && Incompressible(buf.data(), dict, buf.data() + dict, len, input_.level)) {
      // Stored blocks have an exact size: 5 bytes per 65535.
      size_t p = static_cast<size_t>(std::min<uint64_t>(len, avail - (avail + 65539) / 65540 * 5));
      if (p > 2 * kSample) {
        best = StoredBlocks(buf.data() + dict, p, true);
        lo = hi = p;
      }
    }
    size_t step = std::max<size_t>(1, std::min<size_t>(len / 128, kMinFurtherPiece));
    while (hi - lo > (lo == 0 ? 1 : step)) {  // down to one byte while nothing fits yet
      size_t mid = lo + (hi - lo) / 2;
      std::string p = PackChunk(buf.data(), dict, buf.data() + dict, mid, input_.level, true);
      if (p.size() <= avail) {
        lo = mid;
        best.swap(p);
      } else {
        hi = mid;
      }
    }
    if (lo > 0) {
      if (!Write(best.data(), best.size())) return false;
      used += best.size() - 2;
      adler = static_cast<uint32_t>(adler32_combine(
          adler, adler32(1, buf.data() + dict, static_cast<uInt>(lo)), static_cast<z_off_t>(lo)));
      offset += lo;
      finalBlock = true;
      wroteData = true;
    }
    break;
  }
  if (!wroteData && pieceStart < file.size) {
    // Not one byte of data fit: leave the room to the next part rather than write an
    // entry without data.
    cur_.pos = entryStart;
    if (!Seek64(cur_.f.get(), static_cast<int64_t>(entryStart))) return FailWrite(Errno("cannot write", cur_.path));
    return true;
  }
  if (!finalBlock) {
    static const uint8_t kFinalEmptyBlock[2] = {0x03, 0x00};
    if (!Write(kFinalEmptyBlock, 2)) return false;
  }
  uint8_t tail[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                     static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
  if (!Write(tail, 4)) return false;
  uint64_t payload = cur_.pos - entryStart - 4;
  uint64_t rawPayload = header.size() + (offset - pieceStart);
  if (payload >= rawPayload) {
    // Compression did not pay (random or packed data): stored, the same bytes take less
    // room, and the piece takes as many more as the room holds.
    cur_.pos = entryStart;
    if (!Seek64(cur_.f.get(), static_cast<int64_t>(entryStart))) return FailWrite(Errno("cannot write", cur_.path));
    // (The stored form is no larger than the compressed one, so it fits the same room.)
    const uint64_t storedHeader = StoredHeader(file).size() + 1;
    uint64_t storedRoom = room > 4 + storedHeader ? room - 4 - storedHeader : 0;
    uint64_t storedEnd = std::min(file.size, pieceStart + storedRoom);
    offset = std::max(offset, storedEnd);
    return WriteStoredPiece(index, src, pieceStart, offset);
  }
  uint8_t len[4];
  Put32(len, static_cast<uint32_t>(payload));
  if (!PatchAt(entryStart, len, 4)) return false;
  ++cur_.entries;
  return true;
}

bool Writer::WriteStoredPiece(size_t index, FILE* src, uint64_t from, uint64_t to) {
  const TPackFile& file = input_.files[index];
  const std::string header = StoredHeader(file) + '\0';
  uint64_t payload = header.size() + (to - from);
  uint8_t len[4];
  Put32(len, static_cast<uint32_t>(-static_cast<int32_t>(payload)));
  if (!Write(len, 4)) return false;
  const uint64_t crcAt = cur_.pos + header.size() - 10;  // the eight digits before "|" and 0
  if (!Write(header.data(), header.size())) return false;
  std::vector<uint8_t> buf(std::min<uint64_t>(to - from, 1 << 20));
  uLong crc = crc32(0, nullptr, 0);
  for (uint64_t at = from; at < to;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), to - at));
    if (!ReadSource(file, src, at, n, buf.data()))
      return Fail("cannot read " + file.source + " (did it change while packing?)");
    if (!Write(buf.data(), n)) return false;
    crc = crc32(crc, buf.data(), static_cast<uInt>(n));
    at += n;
    Advance(index, at);
  }
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(crc));
  if (!PatchAt(crcAt, digits, 8)) return false;
  ++cur_.entries;
  return true;
}

bool Writer::WriteFile(size_t index) {
  const TPackFile& file = input_.files[index];
  TFilePtr src;
  if (!file.generated) {
    src.reset(std::fopen(file.source.c_str(), "rb"));
    if (!src) return Fail(Errno("cannot open", file.source));
    int64_t size = FileSize64(src.get());
    if (size < 0 || static_cast<uint64_t>(size) != file.size)
      return Fail(file.source + " changed size while packing");
  }
  uint64_t offset = 0;
  bool first = true;
  int lastPart = -1;  // the part that took the previous piece of this file
  while (first || offset < file.size) {
    bool wrote = false;
    uint64_t before = cur_.pos;
    // A second piece in the same part only for a real gain: one piece per part is what
    // people read in a listing, and the few bytes left go to the next part instead.
    if (lastPart == partNumber_ && Room() < kMinFurtherPiece) {
      if (!ClosePart(true) || !OpenPart(false, PartName(base_, ++partNumber_))) return false;
      continue;
    }
    if (file.stored) {
      const uint64_t fixed = 4 + StoredHeader(file).size() + 1;
      uint64_t room = std::min(Room(), MaxEntry());
      uint64_t n = room > fixed ? std::min(file.size - offset, room - fixed) : 0;
      if (room >= fixed && (n > 0 || offset == file.size)) {
        if (!WriteStoredPiece(index, src.get(), offset, offset + n)) return false;
        offset += n;
        wrote = true;
      }
    } else if (!WriteCompressedPiece(index, src.get(), offset, wrote)) {
      return false;
    }
    bool progressed = cur_.pos != before;
    if (progressed) {
      if (first && file.firstPart && partNumber_ != 1)
        return Fail("the part size " + std::to_string(input_.partSize) + " leaves no room for " + file.name +
                    " in the first part, where the stub expects the package's own agent");
      first = false;
      lastPart = partNumber_;
      continue;
    }
    if (!input_.partSize) return Fail("cannot place " + file.name);
    // Nothing fit: the next part. A part that is still empty can never take the entry.
    if (cur_.entries == 0)
      return Fail("the part size " + std::to_string(input_.partSize) + " is too small for the entry header of " +
                  file.name + " (" + std::to_string(cur_.pos + kTrailerSize) + " bytes are taken before it)");
    if (!ClosePart(true)) return false;
    if (!OpenPart(false, PartName(base_, ++partNumber_))) return false;
  }
  return true;
}

bool Writer::Run(std::string& error) {
  // Inputs first: nothing is created before they check out.
  if (!input_.stubPath.empty()) {
    std::string why;
    if (!CheckStubImage(input_.stubPath, why)) return error = why, false;
    TFilePtr f(std::fopen(input_.stubPath.c_str(), "rb"));
    int64_t size = f ? FileSize64(f.get()) : -1;
    if (size <= 0 || !Seek64(f.get(), 0)) return error = Errno("cannot read", input_.stubPath), false;
    stub_.resize(static_cast<size_t>(size));
    if (std::fread(stub_.data(), 1, stub_.size(), f.get()) != stub_.size())
      return error = Errno("cannot read", input_.stubPath), false;
    if (!input_.stubImage.empty()) stub_ = input_.stubImage;
  }
  if (input_.level < 1 || input_.level > kMaxLevel)
    return error = "the compression level must be 1.." + std::to_string(kMaxLevel), false;
  blockCount_ = input_.hasDownloadBlock ? 3 : 2;
  auto addBlock = [&](const std::string& b) {
    uint8_t len[4];
    Put32(len, static_cast<uint32_t>(b.size()));
    blocks_.append(reinterpret_cast<char*>(len), 4).append(b);
  };
  addBlock(input_.langBlock);
  addBlock(input_.settingsBlock);
  if (input_.hasDownloadBlock) addBlock(input_.downloadBlock);
  std::vector<uint64_t> sizes;
  for (const auto& f : input_.files) {
    sizes.push_back(f.size);
    report_.inputBytes += f.size;
  }
  ComputeSpaceTable(sizes, space_);
  PlanChunks();

  MakeParentFolders(out_);
  bool separate = input_.SeparateFirstPart();
  base_ = separate ? out_ : PartBaseName(out_);
  // The output replaces OUT and OUT.NNN: none of them may be an input, or it would be lost.
  {
    std::string outName = CanonicalPath(out_), baseName = CanonicalPath(base_) + ".";
    auto clashes = [&](const std::string& input) {
      std::string in = CanonicalPath(input);
      if (in == outName) return true;
      if (in.compare(0, baseName.size(), baseName) != 0 || in.size() == baseName.size()) return false;
      return std::all_of(in.begin() + static_cast<std::ptrdiff_t>(baseName.size()), in.end(),
                         [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!input_.stubPath.empty() && clashes(input_.stubPath))
      return error = "the output " + out_ + " would overwrite the stub " + input_.stubPath, false;
    for (const auto& f : input_.files)
      if (!f.generated && clashes(f.source))
        return error = "the output " + out_ + " would overwrite the packed file " + f.source, false;
  }
  bool ok = true;
  if (separate) {
    // The head: the stub with the header blocks and no files; its data starts at .001.
    ok = OpenPart(!stub_.empty(), out_) && ClosePart(false);
    partNumber_ = 1;
    ok = ok && OpenPart(false, PartName(base_, 1));
  } else {
    partNumber_ = 1;
    ok = OpenPart(!stub_.empty(), out_);
  }
  for (size_t i = 0; ok && i < input_.files.size(); ++i) {
    Advance(i, 0);
    ok = WriteFile(i);
    filesBefore_ += input_.files[i].size;
  }
  ok = ok && ClosePart(false);
  if (!ok) {
    error = error_;
    Abandon();
    return false;
  }
  // Everything is written: the new files replace the old ones, and parts of an earlier
  // build beyond the new chain go, so that no stale part is mistaken for a next one.
  for (auto& p : done_) {
    std::remove(p.path.c_str());
    if (std::rename(p.tmp.c_str(), p.path.c_str()) != 0) {
      error = Errno("cannot rename the finished file to", p.path);
      report_.writeFailed = true;
      Abandon();
      return false;
    }
    report_.parts.push_back(p.path);
  }
  done_.clear();
  for (int k = partNumber_ + 1;; ++k) {
    std::string stale = PartName(base_, k);
    if (std::remove(stale.c_str()) != 0) break;
  }
  if (!separate && PartName(base_, 1) != out_) std::remove(PartName(base_, 1).c_str());
  return true;
}

}  // namespace

bool WritePackage(const TPackInput& input, const std::string& outPath, const TParallelFor& parallel,
                  TPackReport& report, std::string& error, const TPackProgress& progress) {
  report = TPackReport{};
  error.clear();
  Writer w(input, outPath, parallel ? parallel : TParallelFor(SerialFor), report, progress);
  try {
    return w.Run(error);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const TDeflateFailed&) {
    error = "zlib could not compress (out of memory?)";
  }
  report.writeFailed = true;
  return false;  // the writer's destructor removes what it had begun
}
