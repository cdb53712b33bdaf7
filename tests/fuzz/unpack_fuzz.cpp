// Arbitrary bytes as a setup package: the extractor must never crash, never read outside
// the file, never hold more than its fixed buffers, and never open a file outside the
// target folder. Output goes to memory (counted, not kept).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "package/UnPack.h"

namespace {

const std::string kTarget = "T:\\target";

class CountingHost : public TUnpackHost {
public:
  bool FileExists(const std::string& path) override { return path == pkg; }
  bool CreateFolder(const std::string&) override { return true; }
  bool OpenOutput(const std::string& path) override {
    // The name joined to the target must be one that passed the check.
    if (path.compare(0, kTarget.size() + 1, kTarget + "\\") != 0 ||
        !IsSafeEntryName(path.substr(kTarget.size() + 1)))
      abort();
    return true;
  }
  bool WriteOutput(const uint8_t*, size_t n) override {
    if (n > kUnpackChunk) abort();  // the streaming ceiling
    written += n;
    return true;
  }
  void CloseOutput(uint32_t, bool) override {}
  void DiscardOutput(const std::string&) override {}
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
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/melvox-fuzz-unpack-" + std::to_string(getpid()) + ".exe";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  CountingHost host;
  host.pkg = path;
  TExtractResult r = ExtractPackageWith(host, path, kTarget, "Agent.exe", false);
  if (r.damaged && !r.engineEntry.empty()) abort();
  return 0;
}
