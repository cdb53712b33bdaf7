#include "package/UnPack.h"

#include <zlib.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <algorithm>
#include <vector>

#include "package/Crc32.h"
#include "package/WholeInflate.h"
#include "support/StdFile.h"
#include "support/Utils.h"
#include "support/VnSUB.h"

namespace {

// Each kind of failure shows its message once per process: a refused name must not
// use up the message of a later real write failure.
int g_writeFailures = 0;
int g_refusals = 0;


bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && UpperCase(s.substr(s.size() - tail.size())) == UpperCase(tail);
}

std::string ExtractFileNameOnly(const std::string& path) {
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

bool TNameSet::Has(const std::string& key) const {
  return std::binary_search(keys_.begin(), keys_.end(), key);
}

void TNameSet::Add(const std::string& key) {
  const auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
  if (at == keys_.end() || *at != key) keys_.insert(at, key);
}

int UnpackFailureCount() { return g_writeFailures + g_refusals; }
void ResetUnpackFailureCount() {
  g_writeFailures = 0;
  g_refusals = 0;
}

TEntryHeader ParseEntryHeader(const std::string& header) {
  TEntryHeader h;
  if (header.empty()) return h;
  // Only the name item marks the engine: a "*" in another item would make the whole
  // header the program to start ("|a.txt|0*..\\..\\x.exe|"), a name no check has seen.
  h.name = SUB::Item(header, 0, "");
  int64_t date = 0;
  if (SUB::ParseInt(SUB::Item(header, 1, ""), date) && date >= 0 && date <= 0xFFFFFFFFll)
    h.dosDate = static_cast<uint32_t>(date);
  size_t star = h.name.find('*');
  if (star != std::string::npos) {
    h.engineEntry = h.name;
    h.name.resize(star);
  }
  const std::string check = SUB::Item(header, 2, "");
  if (check.size() == 9 && check[0] == 'C') {
    uint32_t v = 0;
    bool hex = true;
    for (size_t i = 1; i < 9 && hex; ++i) {
      const int d = HexDigit(check[i]);
      hex = d >= 0;
      v = (v << 4) | static_cast<uint32_t>(d < 0 ? 0 : d);
    }
    h.hasCrc = hex;
    h.crc = v;
  }
  return h;
}

// ---- TEntryStream ----

TEntryStream::TEntryStream(bool compressed, void* ctx, HeaderFn onHeader, DataFn onData, uint8_t* outBuffer)
    : compressed_(compressed), ctx_(ctx), onHeader_(onHeader), onData_(onData) {
  if (compressed_) {
    auto* z = new z_stream{};
    if (inflateInit(z) != Z_OK) {
      delete z;
      error_ = "zlib could not start";
      return;
    }
    z_ = z;
    out_ = outBuffer;
    ownsOut_ = !out_;
    if (ownsOut_) out_ = new uint8_t[kInflateChunk];
  }
}

TEntryStream::~TEntryStream() {
  if (z_) {
    inflateEnd(static_cast<z_stream*>(z_));
    delete static_cast<z_stream*>(z_);
  }
  if (ownsOut_) delete[] out_;
}

bool TEntryStream::Deliver(const uint8_t* p, size_t n) {
  if (skipping_) return true;
  if (!headerDone_) {
    const void* zero = memchr(p, 0, n);
    size_t take = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - p) : n;
    if (header_.size() + take > kMaxEntryHeader) {
      // No header within reach: an entry without a header is skipped.
      skipping_ = true;
      return true;
    }
    header_.append(reinterpret_cast<const char*>(p), take);
    if (!zero) return true;
    headerDone_ = true;
    if (!onHeader_(ctx_, header_)) {
      skipping_ = true;
      return true;
    }
    p += take + 1;
    n -= take + 1;
  }
  if (n && !onData_(ctx_, p, n)) skipping_ = true;
  return true;
}

bool TEntryStream::Feed(const uint8_t* in, size_t n) {
  if (!error_.empty()) return false;
  if (!compressed_) return Deliver(in, n);
  auto* z = static_cast<z_stream*>(z_);
  z->next_in = const_cast<Bytef*>(in);
  z->avail_in = static_cast<uInt>(n);
  while (z->avail_in > 0) {
    if (ended_) {
      error_ = "data after the end of the compressed stream";
      return false;
    }
    z->next_out = out_;
    z->avail_out = static_cast<uInt>(kInflateChunk);
    int rc = inflate(z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      error_ = std::string("zlib error ") + std::to_string(rc) + (z->msg ? std::string(": ") + z->msg : "");
      return false;
    }
    Deliver(out_, kInflateChunk - z->avail_out);
    if (rc == Z_STREAM_END) ended_ = true;
  }
  // All input taken; inflate may still hold output for a full buffer: drain it.
  while (!ended_) {
    z->next_out = out_;
    z->avail_out = static_cast<uInt>(kInflateChunk);
    int rc = inflate(z, Z_NO_FLUSH);
    size_t got = kInflateChunk - z->avail_out;
    if (rc == Z_BUF_ERROR && got == 0) break;  // needs more input
    if (rc != Z_OK && rc != Z_STREAM_END) {
      error_ = std::string("zlib error ") + std::to_string(rc) + (z->msg ? std::string(": ") + z->msg : "");
      return false;
    }
    Deliver(out_, got);
    if (rc == Z_STREAM_END) ended_ = true;
    if (got == 0) break;
  }
  return true;
}

bool TEntryStream::Finish() {
  if (!error_.empty()) return false;
  if (compressed_ && !ended_) {
    error_ = "the compressed stream ends too early";
    return false;
  }
  return true;
}

// ---- Parts ----

bool ReadPartLayout(FILE* f, TPartLayout& layout) {
  ReadTrailer(f, layout.trailer, &layout.sealBroken);
  if (layout.sealBroken) return false;
  int64_t size = FileSize64(f);
  if (size < 0) return false;
  layout.length = size;
  if (IsPeImage(f)) {
    uint64_t e = ReadPackageEnd(f);
    if (e > static_cast<uint64_t>(size)) return false;
    if (e > 0) layout.length = static_cast<int64_t>(e);
  }
  uint32_t tl = layout.trailer.trailerLength;
  if (tl < 4 || tl > layout.length) return false;
  layout.entriesEnd = layout.length - tl;
  return true;
}

int64_t PeImageEnd(FILE* f) {
  uint8_t h[24];
  if (!Seek64(f, 0x3C) || fread(h, 1, 4, f) != 4) return -1;
  const int64_t pe = Le32(h);
  if (!Seek64(f, pe) || fread(h, 1, 24, f) != 24 || h[0] != 'P' || h[1] != 'E') return -1;
  const unsigned sections = h[6] | (h[7] << 8);
  const unsigned optSize = h[20] | (h[21] << 8);
  int64_t end = 0;
  for (unsigned i = 0; i < sections && i < 96; ++i) {
    uint8_t sec[40];
    if (!Seek64(f, pe + 24 + optSize + 40 * i) || fread(sec, 1, 40, f) != 40) return -1;
    const int64_t rawEnd = static_cast<int64_t>(Le32(sec + 20)) + Le32(sec + 16);
    if (rawEnd > end) end = rawEnd;
  }
  // The certificate table: data directory 4, at 128 (PE32) or 144 (PE32+) bytes into the
  // optional header.
  uint8_t magic[2];
  if (optSize >= 2 && Seek64(f, pe + 24) && fread(magic, 1, 2, f) == 2) {
    const int64_t dirAt = pe + 24 + ((magic[0] | (magic[1] << 8)) == 0x20B ? 144 : 128);
    uint8_t dir[8];
    if (dirAt + 8 <= pe + 24 + optSize && Seek64(f, dirAt) && fread(dir, 1, 8, f) == 8 &&
        Le32(dir) == end && Le32(dir + 4) > 0)
      end += Le32(dir + 4);
  }
  return end;
}

namespace {


// The files this extraction wrote, by upper-cased name (Windows ignores letter case).
// Only such a file may be continued by a later entry (a file that arrives in pieces, one
// per part); any other file of that name is not ours and is never opened.
struct TWritten {
  TNameSet names;
  TNameSet failed;  // written, but not whole
};

std::string NameKey(const std::string& name) { return UpperCase(NormalizeEntryName(name)); }

// State of one entry's write, shared with the stream callbacks.
struct TEntryWrite {
  TUnpackHost* host = nullptr;
  const std::string* target = nullptr;
  TExtractResult* result = nullptr;
  TWritten* written = nullptr;
  std::string fullPath;
  TEntryHeader header;
  bool open = false;
  bool failed = false;
  bool accepted = false;  // the header passed: its data counts
  int64_t size = 0;  // bytes of data offered (for the failure details)
  uint32_t crc = 0;  // CRC-32 of the data so far
};

void ReportFailure(TUnpackHost& host, TExtractResult& result, const std::string& fullPath,
                   int64_t dataSize) {
  host.Trace(" Write failed: " + fullPath);
  if (++result.writeFailures == 1) result.writeError = host.LastWriteError();
  if (++g_writeFailures == 1) host.WriteError(fullPath, dataSize);
}

void ReportRefusal(TUnpackHost& host, TExtractResult& result, const std::string& name,
                   const std::string& why) {
  host.Trace(" Refused entry name: " + name);
  host.Trace("   (" + why + ")");
  ++result.refused;
  if (++g_refusals == 1) host.RefusedName(name);
}

bool OnHeader(void* ctx, const std::string& text) {
  auto& w = *static_cast<TEntryWrite*>(ctx);
  if (text.empty()) return false;
  w.header = ParseEntryHeader(text);
  const std::string why = EntryNameProblem(w.header.name);
  if (!why.empty()) {
    ReportRefusal(*w.host, *w.result, w.header.name, why);
    return false;
  }
  // Only a name that passed the check may become the engine entry.
  if (!w.header.engineEntry.empty()) w.result->engineEntry = w.header.engineEntry;
  w.fullPath = *w.target + "\\" + NormalizeEntryName(w.header.name);
  w.accepted = true;
  const bool continued = w.written->names.Has(NameKey(w.header.name));
  if (!continued) w.host->Progress(1, 0);
  w.written->names.Add(NameKey(w.header.name));
  if (!w.host->OpenOutput(w.fullPath, continued)) {
    w.failed = true;
    return true;  // keep counting the data size for the details
  }
  w.open = true;
  return true;
}

bool OnData(void* ctx, const uint8_t* p, size_t n) {
  auto& w = *static_cast<TEntryWrite*>(ctx);
  w.size += static_cast<int64_t>(n);
  if (w.header.hasCrc) w.crc = Crc32(w.crc, p, n);
  if (w.failed) return true;
  if (!w.host->WriteOutput(p, n)) w.failed = true;
  return true;
}

// The walk's buffers, kept across entries: a chunk of the file, a chunk of inflated data,
// and for entries read whole the entry and its inflated data (made at the first such, and
// not cleared: a page costs only once it is written, so a setup of small files does not
// pay for 9 MB).
struct TBuffers {
  std::vector<uint8_t> buf = std::vector<uint8_t>(kUnpackChunk);
  std::vector<uint8_t> out;
  std::unique_ptr<uint8_t[]> wholeIn;
  std::unique_ptr<uint8_t[]> wholeOut;
};

// Hands bytes to the stream a chunk at a time, letting the window breathe in between.
bool FeedInChunks(TUnpackHost& host, TEntryStream& stream, const uint8_t* p, size_t n) {
  for (size_t at = 0; at < n; at += kInflateChunk) {
    if (!stream.Feed(p + at, std::min(kInflateChunk, n - at))) return false;
    host.DispatchMessages();
  }
  return true;
}

// A compressed entry small enough to hold: read whole, and inflated whole where it fits;
// otherwise zlib inflates the bytes already read. 0: done, 1: the package is cut short,
// 2: the stream is damaged (the stream's error says how).
int FeedWhole(TUnpackHost& host, FILE* f, size_t len, TBuffers& b, TEntryStream& zlibStream,
              TEntryStream& plainStream, bool& inflatedWhole) {
  if (!b.wholeIn) b.wholeIn.reset(new uint8_t[kWholeInflateIn]);
  if (fread(b.wholeIn.get(), 1, len, f) != len) return 1;
  if (!b.wholeOut) b.wholeOut.reset(new uint8_t[kWholeInflateOut]);
  const int64_t got = InflateWhole(b.wholeIn.get(), len, b.wholeOut.get(), kWholeInflateOut);
  inflatedWhole = got >= 0;
  if (inflatedWhole) return FeedInChunks(host, plainStream, b.wholeOut.get(), static_cast<size_t>(got)) ? 0 : 2;
  return FeedInChunks(host, zlibStream, b.wholeIn.get(), len) ? 0 : 2;
}

// Reads and writes one entry of abs(len) bytes at the current file position.
bool ExtractEntry(TUnpackHost& host, FILE* f, int32_t len, const std::string& target,
                  TExtractResult& result, TWritten& written, TBuffers& b, std::string& error) {
  TEntryWrite w;
  w.host = &host;
  w.target = &target;
  w.result = &result;
  w.written = &written;
  if (len > 0 && b.out.empty()) b.out.resize(kInflateChunk);
  TEntryStream zlibStream(len > 0, &w, OnHeader, OnData, len > 0 ? b.out.data() : nullptr);
  // What InflateWhole gave: the header and data as they are.
  TEntryStream plainStream(false, &w, OnHeader, OnData);
  bool inflatedWhole = false;
  int64_t left = len > 0 ? static_cast<int64_t>(len) : -static_cast<int64_t>(len);
  bool ok = true;
  if (len > 0 && static_cast<size_t>(len) <= kWholeInflateIn) {
    const int r = FeedWhole(host, f, static_cast<size_t>(len), b, zlibStream, plainStream, inflatedWhole);
    if (r == 1) {
      error = "the package ends inside an entry";
      result.cut = true;
    } else if (r == 2) {
      error = zlibStream.Error();
    }
    ok = r == 0;
    left = 0;
  }
  TEntryStream& stream = inflatedWhole ? plainStream : zlibStream;
  while (left > 0) {
    size_t n = static_cast<size_t>(left < static_cast<int64_t>(b.buf.size()) ? left : b.buf.size());
    if (fread(b.buf.data(), 1, n, f) != n) {
      error = "the package ends inside an entry";
      result.cut = true;
      ok = false;
      break;
    }
    left -= static_cast<int64_t>(n);
    if (!stream.Feed(b.buf.data(), n)) {
      error = stream.Error();
      ok = false;
      break;
    }
    host.DispatchMessages();
  }
  if (ok && !stream.Finish()) {
    error = stream.Error();
    ok = false;
  }
  if (ok && w.accepted && w.header.hasCrc && w.crc != w.header.crc) {
    // Stored data has no check of its own, and above 50 MB no package checksum either.
    error = "the data does not match its checksum";
    ok = false;
  }
  if (w.open) host.CloseOutput(w.header.dosDate, ok && !w.failed);
  if (!ok) {
    // A half-written file must not pass for a good one.
    if (w.open) host.DiscardOutput(w.fullPath);
    if (!w.header.name.empty()) error += " (" + w.header.name + ")";
    return false;
  }
  if (len != 0 && !stream.HeaderDone()) {
    // No header within reach: nothing can be written for this entry, and the user hears
    // of it like of any other refused entry.
    ReportRefusal(host, result, "(entry " + std::to_string(result.filesWritten + result.refused + 1) + ")",
                  "the entry header is longer than " + std::to_string(kMaxEntryHeader) + " bytes");
    return true;
  }
  if (w.failed) {
    written.failed.Add(NameKey(w.header.name));
    ReportFailure(host, result, w.fullPath, w.size);
    return true;
  }
  if (w.open) ++result.filesWritten;
  return true;
}

}  // namespace

namespace {

// The walk's state across parts.
struct TWalk {
  TUnpackHost& host;
  const std::string& packagePath;
  const std::string& targetFolder;
  const std::string& agentFileName;
  TExtractResult& result;
  TBuffers buffers;
  bool folderReady = false;
  TWritten written;
};

// A bare stub (its file ends with its sections) holds no package: nothing to do, and
// no checksum to fail. A cut setup still has bytes behind its sections.
bool IsBareStub(FILE* f, const TPartLayout& layout) {
  return f && layout.trailer.magic != kPackageMagic && IsPeImage(f) && PeImageEnd(f) >= FileSize64(f);
}

void ReadyTargetFolder(TWalk& w) {
  if (w.folderReady) return;
  if (!w.host.CreateFolder(w.targetFolder)) w.host.FolderError(w.targetFolder);
  w.folderReady = true;
}

// The entries of one part (first its header blocks, which are skipped) up to its
// trailer. Returns where the header blocks end (for the agent copy), -1 when unknown.
int64_t ExtractPartEntries(TWalk& w, FILE* f, const TPartLayout& layout, const std::string& path) {
  TExtractResult& result = w.result;
  int64_t pos = layout.trailer.headerOffset;
  int64_t headerEnd = -1;
  if (!Seek64(f, pos)) pos = layout.entriesEnd;
  int index = 0;
  while (layout.entriesEnd - pos > 0) {
    w.host.DispatchMessages();
    uint8_t lenBytes[4];
    if (layout.entriesEnd - pos < 4 || fread(lenBytes, 1, 4, f) != 4) {
      result.damaged = result.cut = true;
      result.damage = "the file table is cut short in " + path;
      break;
    }
    const int32_t len = static_cast<int32_t>(Le32(lenBytes));
    const int64_t size = len < 0 ? -static_cast<int64_t>(len) : len;
    if (size > layout.entriesEnd - pos - 4) {
      result.damaged = result.cut = true;
      result.damage = "an entry is longer than the rest of " + path;
      break;
    }
    pos += size + 4;
    ++index;
    if (index == layout.trailer.headerBlockCount) headerEnd = pos;
    if (index <= layout.trailer.headerBlockCount) {
      if (!Seek64(f, pos)) break;
      continue;
    }
    std::string error;
    if (!ExtractEntry(w.host, f, len, w.targetFolder, result, w.written, w.buffers, error)) {
      result.damaged = true;
      result.damage = error + " in " + path;
      break;
    }
  }
  return headerEnd;
}

bool WantsAgentCopy(const TWalk& w) {
  const std::string name = ExtractFileNameOnly(w.agentFileName);
  if (name.empty() || !(EndsWithNoCase(w.packagePath, ".exe") || EndsWithNoCase(w.packagePath, ".exe.001")))
    return false;
  // A package that carries the product's agent (a vendor's signed one, packed right after
  // the engine) installs that one: a copy cut out of the setup would replace it with
  // bytes no signature covers.
  if (w.written.names.Has(NameKey(name))) {
    w.host.Trace(" Agent copy: the package carries " + name);
    return false;
  }
  return true;
}

// One part: its layout, its checksum, its entries. False when the walk must stop here.
bool ExtractPart(TWalk& w, int part, const std::string& path, TPartLayout& layout) {
  TExtractResult& result = w.result;
  TFilePtr f = OpenStdFile(path, "rb");
  layout = TPartLayout{};
  const bool fits = f && ReadPartLayout(f.get(), layout);
  if (part == 1) w.host.Trace("FileInfo.FilesCount=" + std::to_string(layout.trailer.fileCount));
  if (layout.sealBroken) {
    w.host.Trace(" Damaged trailer: " + path);
    result.damaged = true;
    result.damage = "the trailer of " + path + " is damaged";
    return false;
  }
  if (part == 1 && IsBareStub(f.get(), layout)) {
    w.host.Trace("No package in " + path);
    result.checksumOk = true;
    result.noPackage = true;
    return false;
  }
  // No trailer where the file ends: the file was cut (or is no package at all).
  if (!fits || layout.trailer.magic != kPackageMagic) {
    result.cut = true;
    result.damage = "no package trailer at the end of " + path;
  }
  f.reset();
  result.checksumOk = ChecksumMatches(PackageChecksum(path, layout.trailer.trailerLength),
                                      layout.trailer.checksum);
  if (!result.checksumOk) {
    w.host.Trace(" Checksum mismatch: " + path);
    return false;
  }
  f = OpenStdFile(path, "rb");
  w.host.Trace("FileLen=" + std::to_string(layout.length));
  if (!f || !fits || layout.trailer.magic != kPackageMagic) return true;
  // Fields the checksum does not cover, checked before they steer the walk: an offset
  // past the file table or an odd block count would otherwise end the walk early, in
  // silence and with no engine.
  const char* odd = layout.trailer.headerBlockCount > 3 ? "its header block count is odd"
                    : layout.trailer.headerOffset >= layout.entriesEnd ? "its header offset lies past the file table"
                                                                        : nullptr;
  if (odd) {
    result.damaged = true;
    result.damage = path + ": " + odd;
    return false;
  }
  if (part == 1) w.host.Progress(0, static_cast<int>(layout.trailer.fileCount));
  ReadyTargetFolder(w);
  const int64_t headerEnd = ExtractPartEntries(w, f.get(), layout, path);
  if (result.damaged) return false;
  if (part == 1 && headerEnd > 0 && WantsAgentCopy(w)) w.host.WriteAgentCopy(path, w.targetFolder, headerEnd);
  return true;
}

// Asks until part k is there or the user cancels; false when cancelled.
bool AwaitPart(TUnpackHost& host, int part, const std::string& path, bool forcePrompt) {
  bool proceed = true;
  if (forcePrompt || !host.FileExists(path)) {
    host.BeforePartPrompt(path);
    do {
      proceed = host.AskForPart(part, path);
    } while (proceed && !host.FileExists(path));
  }
  host.Progress(1, 0);
  return proceed;
}

}  // namespace

TExtractResult ExtractPackageWith(TUnpackHost& host, const std::string& packagePath,
                                  const std::string& targetFolder,
                                  const std::string& agentFileName, bool forcePrompt) {
  TExtractResult result;
  TWalk w{host, packagePath, targetFolder, agentFileName, result};
  const uint64_t start = host.NowMs();
  const std::string base = PartBaseName(packagePath);
  std::string path = packagePath;
  TPartLayout layout;
  host.Progress(0, 0);
  for (int part = 1;; ) {
    if (host.FileExists(path) && !ExtractPart(w, part, path, layout)) break;
    // The record of the last part read decides whether another part follows.
    if (!(layout.trailer.flags & kFlagNextPart) || part >= 9999) break;
    host.NextPartFollows();
    ++part;
    path = PartName(base, part);
    if (!AwaitPart(host, part, path, forcePrompt)) {
      result.cancelled = true;
      break;
    }
  }
  if (result.cancelled || result.damaged) result.engineEntry.clear();
  // The engine is started only from a file this run wrote in full, under the name the
  // launch will use (cut before "*" and trimmed, as the setup flow does).
  const std::string engine = NameKey(TrimText(result.engineEntry.substr(0, result.engineEntry.find('*'))));
  if (!result.engineEntry.empty() &&
      (!w.written.names.Has(engine) || w.written.failed.Has(engine))) {
    host.Trace(" Engine not written whole: " + result.engineEntry);
    result.engineEntry.clear();
  }
  host.Trace("UnCompressTime: " + std::to_string(host.NowMs() - start) + " MS");
  host.Trace("");
  return result;
}

// The agent copy: the stub image and the header blocks (no file table), the package-end
// field cleared, and the part's trailer with the update-agent byte set.
bool MakeAgentCopy(const std::string& part1, int64_t headerEnd, std::string& bytes) {
  bytes.clear();
  TFilePtr f = OpenStdFile(part1, "rb");
  if (!f) return false;
  TPartLayout layout;
  if (!ReadPartLayout(f.get(), layout) || headerEnd <= 0 || headerEnd > layout.entriesEnd ||
      headerEnd > kMaxAgentCopy)
    return false;
  bytes.resize(static_cast<size_t>(headerEnd));
  if (!Seek64(f.get(), 0) || fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
    bytes.clear();
    return false;
  }
  if (bytes.size() >= kPackageEndOffset + 8) std::memset(&bytes[kPackageEndOffset], 0, 8);
  TTrailer t = layout.trailer;
  t.updateAgent = 1;
  t.trailerLength = kTrailerSize;
  if (HasSeal(t)) SealTrailer(t, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  bytes.append(reinterpret_cast<const char*>(&t), sizeof t);
  return true;
}
