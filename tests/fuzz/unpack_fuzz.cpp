// Arbitrary bytes as a setup package: the extractor must never crash, never read outside
// the file, never hold more than its fixed buffers, never open a file outside the target
// folder nor continue one it did not make, and the engine it reports (when the run may
// start one) must be a file inside the target that it wrote in full. Output goes to memory
// (counted, not kept).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zlib.h>

#include <set>
#include <vector>

#include "FuzzScratch.h"
#include "package/UnPack.h"
#include "setup/StubSetup.h"

namespace {

const std::string kTarget = "T:\\target";

class CountingHost : public TUnpackHost {
public:
  bool FileExists(const std::string& path) override { return path == pkg; }
  bool CreateFolder(const std::string&) override { return true; }
  bool OpenOutput(const std::string& path, bool append) override {
    // Only a file this extraction made may be continued (names compare as on Windows).
    const std::string key = Key(path);
    if (append != (made.count(key) != 0)) abort();
    made.insert(key);
    // The name joined to the target must be one that passed the check.
    if (path.compare(0, kTarget.size() + 1, kTarget + "\\") != 0 ||
        !IsSafeEntryName(path.substr(kTarget.size() + 1)))
      abort();
    return true;
  }
  bool WriteOutput(const uint8_t*, size_t n) override {
    if (n > kInflateChunk) abort();  // the streaming ceiling
    written += n;
    return true;
  }
  void CloseOutput(uint32_t, bool) override {}
  void DiscardOutput(const std::string& path) override { discarded.insert(Key(path)); }
  static std::string Key(std::string path) {
    for (char& c : path) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return path;
  }
  int64_t FileSize(const std::string&) override { return 0; }
  bool AskForPart(int, const std::string&) override { return false; }
  void FolderError(const std::string&) override {}
  void WriteError(const std::string&, int64_t) override {}
  void RefusedName(const std::string&) override {}
  void WriteAgentCopy(const std::string& part1, const std::string&, int64_t headerEnd) override {
    std::string bytes;
    MakeAgentCopy(part1, headerEnd, bytes);
  }
  void Trace(const std::string&) override {}
  uint64_t NowMs() override { return 0; }

  std::string pkg;
  size_t written = 0;
  std::set<std::string> made, discarded;
};

void Put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}

// A small window and hash table: the default ones cost more to clear than the whole
// extraction of a fuzz input takes, and any zlib stream inflates the same way.
std::string Compress(const std::string& plain) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 10, 1, Z_DEFAULT_STRATEGY) != Z_OK) abort();
  std::string out(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Input starting with 'S' is turned into a well-formed package first, so that the fuzzer
// reaches the entry walk at once: each record is [flags][name length][name][data length]
// [data]; flags bit 0 stores instead of compressing, bit 1 flips a byte of the payload,
// bit 2 cuts the payload short. Names come straight from the input (hostile ones too).
std::string BuildPackage(const uint8_t* p, size_t n) {
  std::string pkg;
  uint32_t headerOffset = 0;
  Put32(pkg, 3);
  pkg += "\x02" "E\x02";
  Put32(pkg, 5);
  pkg += "|a|b|";
  uint32_t count = 0;
  size_t i = 0;
  while (i + 3 <= n && count < 64) {
    uint8_t flags = p[i], nameLen = p[i + 1];
    i += 2;
    if (i + nameLen + 1 > n) break;
    std::string name(reinterpret_cast<const char*>(p + i), nameLen);
    i += nameLen;
    size_t dataLen = static_cast<size_t>(p[i]) * 97;
    ++i;
    if (dataLen > n - i) dataLen = n - i;
    std::string plain = "|" + name + "|1129757409|" + std::string(1, '\0') +
                        std::string(reinterpret_cast<const char*>(p + i), dataLen);
    i += dataLen;
    std::string payload;
    if (flags & 1) {
      payload = plain;
    } else {
      payload = Compress(plain);
    }
    if ((flags & 2) && !payload.empty()) payload[(flags >> 3) % payload.size()] ^= 0x5A;
    if ((flags & 4) && payload.size() > 1) payload.resize(payload.size() / 2);
    int32_t l = (flags & 1) ? -static_cast<int32_t>(payload.size()) : static_cast<int32_t>(payload.size());
    Put32(pkg, static_cast<uint32_t>(l));
    pkg += payload;
    ++count;
  }
  std::string t(kTrailerSize, '\0');
  t[0] = 1;
  t[1] = 2;
  std::memcpy(&t[4], &headerOffset, 4);
  std::memcpy(&t[8], &count, 4);
  std::memcpy(&t[12], &kPackageMagic, 4);
  std::memcpy(&t[16], &kChecksumMarker, 4);
  std::memcpy(&t[70], &kTrailerSize, 4);
  return pkg + t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = FuzzScratchPath("unpack") + ".exe";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size > 0 && data[0] == 'S') {
    std::string pkg = BuildPackage(data + 1, size - 1);
    fwrite(pkg.data(), 1, pkg.size(), f);
  } else {
    fwrite(data, 1, size, f);
  }
  fclose(f);
  CountingHost host;
  host.pkg = path;
  TExtractResult r = ExtractPackageWith(host, path, kTarget, "Agent.exe", false);
  if (r.damaged && !r.engineEntry.empty()) abort();
  if (ExtractionOutcome(r).what == TOutcome::Done) {
    // The program that would start: inside the target, under a checked name, written by
    // this run and not thrown away.
    const std::string program = EngineProgramPath(kTarget, r.engineEntry);
    if (program.compare(0, kTarget.size() + 1, kTarget + "\\") != 0) abort();
    if (!IsSafeEntryName(program.substr(kTarget.size() + 1))) abort();
    if (!host.made.count(CountingHost::Key(program)) || host.discarded.count(CountingHost::Key(program))) abort();
  }
  return 0;
}
