// Reading packages back for the builder's inspect and verify: every entry is inflated
// (and its Adler-32 checked) in a stream with fixed buffers; nothing is written.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "builder/PackWrite.h"
#include "package/UnPack.h"
#include "support/StdFile.h"
#include "support/VnSUB.h"

namespace {


// Caps how much of an entry header is kept in memory; a longer header is not stored but is still
// scanned for its end, and ReadEntry then fails the entry.
constexpr size_t kMaxHeader = 4096;  // an entry header longer than this is damage

// Feeds payload bytes: the entry header up to the first 0x00, then data bytes counted.
struct PayloadSink {
  // Bytes before the first zero byte of the payload, gathered across Take calls because that zero
  // may arrive in a later block.
  std::string header;
  bool headerDone = false;
  uint64_t data = 0;
  // A running zlib crc32 over the data bytes only, starting from 0 as crc32 expects; ReadEntry
  // compares it with the crc the header states.
  uint32_t crc = 0;  // of the data bytes
  bool overlong = false;
  // The zero byte that ends the header belongs to neither part. Example: a first block of 10 bytes
  // with the zero at index 4 puts 4 bytes in header, skips the zero and counts 5 data bytes; every
  // later block counts whole.
  void Take(const uint8_t* p, size_t n) {
    if (!headerDone) {
      const void* z = std::memchr(p, 0, n);
      size_t h = z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - p) : n;
      // Past the limit the block's header bytes are dropped, but the zero still ends the header,
      // so data counting stays aligned.
      if (header.size() + h > kMaxHeader) overlong = true;
      else header.append(reinterpret_cast<const char*>(p), h);
      if (!z) return;
      headerDone = true;
      p += h + 1;
      n -= h + 1;
    }
    data += n;
    if (n) crc = static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
  }
};

void ReadEntry(FILE* f, TEntryInfo& e, uint64_t payload, bool compressed) {
  PayloadSink sink;
  // Fixed 64 KiB buffers keep memory flat whatever the entry's size.
  std::vector<uint8_t> in(65536), out(65536);
  z_stream z{};
  bool ended = false;
  if (compressed && inflateInit(&z) != Z_OK) {
    e.ok = false;
    e.problem = "out of memory";
    return;
  }
  uint64_t left = payload;
  while (left > 0 && e.ok) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(in.size(), left));
    if (std::fread(in.data(), 1, n, f) != n) {
      e.ok = false;
      e.problem = "cannot read the entry";
      break;
    }
    left -= n;
    if (!compressed) {
      sink.Take(in.data(), n);
      continue;
    }
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    // Go on while input is left or the output buffer came back full (more is pending).
    while ((z.avail_in > 0 || z.avail_out == 0) && !ended) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      // Whatever inflate produced goes to the sink before rc is judged, so a damaged stream still
      // reports the bytes it gave.
      sink.Take(out.data(), out.size() - z.avail_out);
      if (rc == Z_STREAM_END) ended = true;
      else if (rc == Z_BUF_ERROR) break;  // needs the next block of input
      else if (rc != Z_OK) {
        e.ok = false;
        e.problem = std::string("the zlib stream is damaged (") + (z.msg ? z.msg : "inflate error") + ")";
        break;
      }
    }
    // After the stream end, input left in this block or payload not yet read is trailing data.
    if (ended && (z.avail_in > 0 || left > 0) && e.ok) {
      e.ok = false;
      e.problem = "bytes follow the end of the zlib stream";
    }
  }
  if (compressed) {
    if (e.ok && !ended) {
      e.ok = false;
      e.problem = "the zlib stream is cut short";
    }
    inflateEnd(&z);
  }
  e.header = sink.header;
  e.unpacked = sink.data;
  if (!e.ok) return;
  if (sink.overlong) {
    e.ok = false;
    e.problem = "the entry header is longer than " + std::to_string(kMaxHeader) + " bytes";
    return;
  }
  if (!sink.headerDone || sink.header.empty()) return;  // the extractor skips such an entry
  // Item 0 is the name, optionally followed by '*' and the engine's arguments: "run.exe*-q" gives
  // name run.exe and args -q; without '*', substr(0, npos) keeps the whole item.
  std::string item0 = SUB::Item(sink.header, 0, "");
  size_t star = item0.find('*');
  e.engine = star != std::string::npos;
  e.name = item0.substr(0, star);
  if (e.engine) e.engineArgs = item0.substr(star + 1);
  int64_t date = 0;
  if (SUB::ParseInt(SUB::Item(sink.header, 1, ""), date)) e.date = static_cast<uint32_t>(date);
  std::string normal, why;
  if (!NormaliseEntryName(e.name, normal, why)) {
    e.ok = false;
    e.problem = "unsafe name \"" + e.name + "\": " + why;
    return;
  }
  const TEntryHeader parsed = ParseEntryHeader(sink.header);
  // Checked only when the header states a crc; as the last check, it runs with every other field
  // already filled.
  if (parsed.hasCrc && parsed.crc != sink.crc) {
    e.ok = false;
    e.problem = "the data does not match its checksum";
  }
}

}  // namespace

// Resets part, then fills it from one file; problems gathers messages, and a return before the
// table walk leaves entries empty.
void ReadPart(const std::string& path, TPartInfo& part) {
  part = TPartInfo{};
  part.path = path;
  TFilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    part.problems.push_back("missing: " + path);
    return;
  }
  part.exists = true;
  part.info.Create(path);
  int64_t size = FileSize64(f.get());
  part.fileSize = size < 0 ? 0 : static_cast<uint64_t>(size);
  part.image = IsPeImage(f.get());
  // For a PE image the package may end before the file does; 0 means the file size is used below.
  part.packageEnd = part.image ? ReadPackageEnd(f.get()) : 0;
  bool sealBroken = false;
  ReadTrailer(f.get(), part.stored, &sealBroken);
  if (sealBroken) {
    part.problems.push_back(path + ": the trailer does not match its seal (damaged trailer)");
    return;
  }
  if (!part.info.HasPackage()) {
    part.problems.push_back(path + " holds no package (no trailer with the magic number)");
    return;
  }
  const TTrailer& t = part.info.trailer;
  part.computedChecksum = PackageChecksum(path, t.trailerLength);
  part.checksumOk = ChecksumMatches(part.computedChecksum, t.checksum);
  if (!part.checksumOk) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "checksum mismatch: stored 0x%08X, computed 0x%08X", t.checksum,
                  part.computedChecksum);
    part.problems.push_back(msg);
  }
  if (t.trailerLength != kTrailerSize)
    part.problems.push_back("trailer length " + std::to_string(t.trailerLength) + ", expected 74");
  // Example: end 1000 and trailerLength 74 give tableEnd 926; the entries must fill the bytes from
  // headerOffset to 926 exactly.
  uint64_t end = part.packageEnd > 0 ? part.packageEnd : part.fileSize;
  uint64_t tableEnd = end >= t.trailerLength ? end - t.trailerLength : 0;
  uint64_t pos = t.headerOffset;  // past the header blocks after Create
  if (pos > tableEnd) {
    part.problems.push_back("the header blocks run past the trailer");
    return;
  }
  // Stops once no more than a trailer's worth of bytes is left, or after ten million entries.
  while (end - pos > kTrailerSize && part.entries.size() < 10000000) {
    TEntryInfo e;
    e.offset = pos;
    uint8_t lb[4];
    if (tableEnd - pos < 4 || !Seek64(f.get(), static_cast<int64_t>(pos)) || std::fread(lb, 1, 4, f.get()) != 4) {
      part.problems.push_back("the file table is cut short at offset " + std::to_string(pos));
      break;
    }
    // Little-endian signed 32-bit length: positive means a zlib stream of that many bytes,
    // negative a stored payload of its magnitude, zero an empty stored entry.
    e.length = static_cast<int32_t>(lb[0] | (lb[1] << 8) | (lb[2] << 16) | (static_cast<uint32_t>(lb[3]) << 24));
    // The magnitude goes through 64 bits, so INT32_MIN gives 2147483648 without overflow.
    uint64_t payload = e.length < 0 ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(e.length))
                                    : static_cast<uint64_t>(e.length);
    if (payload > tableEnd - pos - 4) {
      part.problems.push_back("the entry at offset " + std::to_string(pos) + " runs into the trailer");
      break;
    }
    ReadEntry(f.get(), e, payload, e.length > 0);
    if (!e.ok) part.problems.push_back("entry " + std::to_string(part.entries.size() + 1) + " (" +
                                       (e.name.empty() ? "offset " + std::to_string(pos) : e.name) + "): " + e.problem);
    part.entries.push_back(e);
    pos += 4 + payload;
  }
  // Reported only when nothing else was, since a break above already explains a stop short of
  // tableEnd.
  if (pos != tableEnd && part.problems.empty())
    part.problems.push_back("the file table ends " + std::to_string(tableEnd - pos) + " bytes before the trailer");
  if (part.entries.size() != t.fileCount)
    part.problems.push_back("the trailer counts " + std::to_string(t.fileCount) + " entries, the table holds " +
                            std::to_string(part.entries.size()));
}

bool VerifyPackage(const std::string& path, std::vector<TPartInfo>& parts) {
  parts.clear();
  parts.emplace_back();
  ReadPart(path, parts.back());
  // A later part cannot name the chain: its next part is named after part 1.
  size_t dot = path.find_last_of('.');
  // Example: "setup.exe.002" gives digits "002", part 2; if "setup.exe" exists, verification stops
  // here. Only the first 9 digits go to stoll, so a long digit run cannot overflow it.
  std::string digits = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (digits.size() >= 3 && digits.find_first_not_of("0123456789") == std::string::npos &&
      std::stoll(digits.substr(0, 9)) >= 2 && TFilePtr(std::fopen(path.substr(0, dot).c_str(), "rb"))) {
    parts.back().problems.push_back("this is part " + std::to_string(std::stoll(digits.substr(0, 9))) +
                                    "; verify the package from its first part, " + path.substr(0, dot));
    return false;
  }
  std::string first = path;
  // A head with the span flag and no files of its own keeps its data in "<path>.001".
  const TGFileInfo& head = parts.back().info;
  if (head.HasPackage() && head.SpanViaTempCopy() && head.trailer.fileCount == 0 && PartBaseName(path) == path) {
    first = path + ".001";
    parts.emplace_back();
    ReadPart(first, parts.back());
  }
  std::string base = PartBaseName(first);
  // Parts 2, 3 and on are named from the base of the first data part and read while the last part
  // read says another follows, up to part 99999.
  for (int k = 2; parts.back().info.HasNextPart() && k < 100000; ++k) {
    parts.emplace_back();
    ReadPart(PartName(base, k), parts.back());
  }
  bool ok = true;
  for (const auto& p : parts) ok &= p.problems.empty();
  return ok;
}
