// Arbitrary bytes as a package file: the descriptor, the trailer reader and the checksum
// must never read outside the file or crash, whatever the lengths inside say.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "FuzzScratch.h"
#include "package/PackX.h"
#include "support/VnSUB.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = FuzzScratchPath("package");
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  TGFileInfo info(path);
  (void)info.AgentExeName();
  (void)info.DownloadToken(true);
  (void)info.SpaceRequiredForCluster(4096);
  (void)PackageChecksum(path, info.trailer.trailerLength);
  (void)SUB::Value(info.langBlock, "s1", "", "");
  (void)Unscramble(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
