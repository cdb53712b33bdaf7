#include "package/UnPack.h"

#include <zlib.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "support/Utils.h"
#include "support/VnSUB.h"

namespace {

int g_failures = 0;  // failed writes and refused names of this process

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && UpperCase(s.substr(s.size() - tail.size())) == UpperCase(tail);
}

// Device names that Windows resolves in any folder, with or without an extension
// ("nul.txt" is the null device too), and with trailing dots or blanks dropped.
bool IsDeviceName(std::string element) {
  size_t dot = element.find('.');
  if (dot != std::string::npos) element.resize(dot);
  while (!element.empty() && (element.back() == ' ' || element.back() == '.')) element.pop_back();
  element = UpperCase(element);
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (const char* n : kNames)
    if (element == n) return true;
  if (element.size() == 4 && (element.compare(0, 3, "COM") == 0 || element.compare(0, 3, "LPT") == 0))
    return element[3] >= '0' && element[3] <= '9';
  return false;
}

std::string ExtractFileNameOnly(const std::string& path) {
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

int UnpackFailureCount() { return g_failures; }
void ResetUnpackFailureCount() { g_failures = 0; }

TEntryHeader ParseEntryHeader(const std::string& header) {
  TEntryHeader h;
  if (header.empty()) return h;
  if (header.find('*') != std::string::npos) h.engineEntry = header;
  h.name = SUB::Item(header, 0, "");
  int64_t date = 0;
  if (SUB::ParseInt(SUB::Item(header, 1, ""), date) && date >= 0 && date <= 0xFFFFFFFFll)
    h.dosDate = static_cast<uint32_t>(date);
  size_t star = h.name.find('*');
  if (star != std::string::npos) {
    h.engineEntry = h.name;
    h.name.resize(star);
  }
  return h;
}

std::string NormalizeEntryName(const std::string& name) {
  std::string n = name;
  for (char& c : n)
    if (c == '/') c = '\\';
  return n;
}

// A relative name may hold sub-folders ("bin\app.exe"); every element must be an
// ordinary name. Examples refused: "..\x", "C:\x", "\x", "\\server\share\x", "x:stream",
// "nul", "sub\con.txt", "a\..\..\x", "a\\b" (an empty element), "dir\." .
bool IsSafeEntryName(const std::string& raw) {
  const std::string name = NormalizeEntryName(raw);
  if (name.empty() || name.size() > 240) return false;
  if (name[0] == '\\') return false;  // rooted or UNC
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('\\', start);
    if (end == std::string::npos) end = name.size();
    std::string el = name.substr(start, end - start);
    if (el.empty() || el == "." || el == "..") return false;
    // Windows drops trailing dots and blanks, so "..." and ". ." would climb as well.
    if (el.find_first_not_of(". ") == std::string::npos) return false;
    if (el.back() == '.' || el.back() == ' ') return false;
    for (unsigned char c : el)
      if (c < 32 || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
        return false;
    if (IsDeviceName(el)) return false;
    start = end + 1;
  }
  return true;
}

// ---- TEntryStream ----

TEntryStream::TEntryStream(bool compressed, void* ctx, HeaderFn onHeader, DataFn onData)
    : compressed_(compressed), ctx_(ctx), onHeader_(onHeader), onData_(onData) {
  if (compressed_) {
    auto* z = new z_stream{};
    if (inflateInit(z) != Z_OK) {
      delete z;
      error_ = "zlib could not start";
      return;
    }
    z_ = z;
    out_ = new uint8_t[kInflateChunk];
  }
}

TEntryStream::~TEntryStream() {
  if (z_) {
    inflateEnd(static_cast<z_stream*>(z_));
    delete static_cast<z_stream*>(z_);
  }
  delete[] out_;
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
  ReadTrailer(f, layout.trailer);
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

struct FileCloser {
  void operator()(FILE* f) const { if (f) fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// State of one entry's write, shared with the stream callbacks.
struct TEntryWrite {
  TUnpackHost* host = nullptr;
  const std::string* target = nullptr;
  TExtractResult* result = nullptr;
  std::string fullPath;
  TEntryHeader header;
  bool open = false;
  bool failed = false;
  int64_t size = 0;  // bytes of data offered (for the failure details)
};

void ReportFailure(TUnpackHost& host, const std::string& fullPath, int64_t dataSize) {
  if (++g_failures == 1) host.WriteError(fullPath, dataSize);
}

bool OnHeader(void* ctx, const std::string& text) {
  auto& w = *static_cast<TEntryWrite*>(ctx);
  if (text.empty()) return false;
  w.header = ParseEntryHeader(text);
  if (!IsSafeEntryName(w.header.name)) {
    w.host->Trace(" Refused entry name: " + w.header.name);
    ++w.result->refused;
    if (++g_failures == 1) w.host->RefusedName(w.header.name);
    return false;
  }
  // Only a name that passed the check may become the engine entry.
  if (!w.header.engineEntry.empty()) w.result->engineEntry = w.header.engineEntry;
  w.fullPath = *w.target + "\\" + NormalizeEntryName(w.header.name);
  if (!w.host->FileExists(w.fullPath)) w.host->Progress(1, 0);
  if (!w.host->OpenOutput(w.fullPath)) {
    w.failed = true;
    return true;  // keep counting the data size for the details
  }
  w.open = true;
  return true;
}

bool OnData(void* ctx, const uint8_t* p, size_t n) {
  auto& w = *static_cast<TEntryWrite*>(ctx);
  w.size += static_cast<int64_t>(n);
  if (w.failed) return true;
  if (!w.host->WriteOutput(p, n)) w.failed = true;
  return true;
}

// Reads and writes one entry of abs(len) bytes at the current file position.
bool ExtractEntry(TUnpackHost& host, FILE* f, int32_t len, const std::string& target,
                  TExtractResult& result, std::vector<uint8_t>& buf, std::string& error) {
  TEntryWrite w;
  w.host = &host;
  w.target = &target;
  w.result = &result;
  TEntryStream stream(len > 0, &w, OnHeader, OnData);
  int64_t left = len > 0 ? static_cast<int64_t>(len) : -static_cast<int64_t>(len);
  bool ok = true;
  while (left > 0) {
    size_t n = static_cast<size_t>(left < static_cast<int64_t>(buf.size()) ? left : buf.size());
    if (fread(buf.data(), 1, n, f) != n) {
      error = "the package ends inside an entry";
      ok = false;
      break;
    }
    left -= static_cast<int64_t>(n);
    if (!stream.Feed(buf.data(), n)) {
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
  if (w.open) host.CloseOutput(w.header.dosDate, ok && !w.failed);
  if (!ok) {
    // A half-written file must not pass for a good one.
    if (w.open) host.DiscardOutput(w.fullPath);
    if (!w.header.name.empty()) error += " (" + w.header.name + ")";
    return false;
  }
  if (w.failed) {
    ReportFailure(host, w.fullPath, w.size);
    return true;
  }
  if (w.open) ++result.filesWritten;
  return true;
}

}  // namespace

TExtractResult ExtractPackageWith(TUnpackHost& host, const std::string& packagePath,
                                  const std::string& targetFolder,
                                  const std::string& agentFileName, bool forcePrompt) {
  TExtractResult result;
  const uint64_t start = host.NowMs();
  bool proceed = true;
  int part = 1;
  std::string path = packagePath;
  const std::string base = PartBaseName(packagePath);
  TPartLayout layout;
  std::vector<uint8_t> buf(kUnpackChunk);
  host.Progress(0, 0);
  bool folderReady = false;

  for (;;) {
    if (host.FileExists(path)) {
      FilePtr f(fopen(path.c_str(), "rb"));
      layout = TPartLayout{};
      bool fits = f && ReadPartLayout(f.get(), layout);
      if (part == 1) host.Trace("FileInfo.FilesCount=" + std::to_string(layout.trailer.fileCount));
      // A bare stub (its file ends with its sections) holds no package: nothing to do,
      // and no checksum to fail. A cut setup still has bytes behind its sections.
      if (part == 1 && f && layout.trailer.magic != kPackageMagic && IsPeImage(f.get()) &&
          PeImageEnd(f.get()) >= FileSize64(f.get())) {
        host.Trace("No package in " + path);
        result.checksumOk = true;
        result.noPackage = true;
        break;
      }
      f.reset();
      uint32_t computed = PackageChecksum(path, layout.trailer.trailerLength);
      result.checksumOk = ChecksumMatches(computed, layout.trailer.checksum);
      if (!result.checksumOk) break;
      f.reset(fopen(path.c_str(), "rb"));
      host.Trace("FileLen=" + std::to_string(layout.length));
      if (f && fits && layout.trailer.magic == kPackageMagic) {
        int64_t pos = layout.trailer.headerOffset;
        int64_t headerEnd = -1;
        if (part == 1) host.Progress(0, static_cast<int>(layout.trailer.fileCount));
        if (!folderReady) {
          if (!host.CreateFolder(targetFolder)) host.FolderError(targetFolder);
          folderReady = true;
        }
        if (!Seek64(f.get(), pos)) pos = layout.entriesEnd;
        int index = 0;
        // Entries (and first the header blocks) follow one another up to the trailer.
        while (layout.entriesEnd - pos > 0) {
          host.DispatchMessages();
          uint8_t lenBytes[4];
          if (layout.entriesEnd - pos < 4 || fread(lenBytes, 1, 4, f.get()) != 4) {
            result.damaged = true;
            result.damage = "the file table is cut short in " + path;
            break;
          }
          int32_t len = static_cast<int32_t>(Le32(lenBytes));
          int64_t size = len < 0 ? -static_cast<int64_t>(len) : len;
          if (size > layout.entriesEnd - pos - 4) {
            result.damaged = true;
            result.damage = "an entry is longer than the rest of " + path;
            break;
          }
          pos += size + 4;
          ++index;
          if (index == layout.trailer.headerBlockCount) headerEnd = pos;
          if (index <= layout.trailer.headerBlockCount) {
            if (!Seek64(f.get(), pos)) break;
            continue;
          }
          std::string error;
          if (!ExtractEntry(host, f.get(), len, targetFolder, result, buf, error)) {
            result.damaged = true;
            result.damage = error + " in " + path;
            break;
          }
        }
        if (!result.damaged && part == 1 && !ExtractFileNameOnly(agentFileName).empty() &&
            (EndsWithNoCase(packagePath, ".exe") || EndsWithNoCase(packagePath, ".exe.001")) &&
            headerEnd > 0)
          host.WriteAgentCopy(path, targetFolder, headerEnd);
      }
      if (result.damaged) break;
    }
    // The record of the last part read decides whether another part follows.
    if (!(layout.trailer.flags & kFlagNextPart) || part >= 9999) break;
    host.NextPartFollows();
    ++part;
    path = PartName(base, part);
    if (forcePrompt || !host.FileExists(path)) {
      host.BeforePartPrompt(path);
      do {
        proceed = host.AskForPart(part, path);
      } while (proceed && !host.FileExists(path));
    }
    host.Progress(1, 0);
    if (!proceed) break;
  }

  if (!proceed) {
    result.cancelled = true;
    result.engineEntry.clear();
  }
  if (result.damaged) result.engineEntry.clear();
  host.Trace("UnCompressTime: " + std::to_string(host.NowMs() - start) + " MS");
  host.Trace("");
  return result;
}


// The agent copy: the stub image and the header blocks (no file table), the package-end
// field cleared, and the part's trailer with the update-agent byte set.
bool MakeAgentCopy(const std::string& part1, int64_t headerEnd, std::string& bytes) {
  bytes.clear();
  FilePtr f(fopen(part1.c_str(), "rb"));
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
  bytes.append(reinterpret_cast<const char*>(&t), sizeof t);
  return true;
}
