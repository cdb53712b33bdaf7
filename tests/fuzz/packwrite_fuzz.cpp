// The builder's parsers of outside input: a manifest (first byte even) and a file table
// read back by inspect/verify (first byte odd: the bytes become the table of a package
// with a valid trailer, so that the entry walk and the inflate are reached at once).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzScratch.h"
#include "builder/PackWrite.h"

namespace {

std::string Dir() {
  static const std::string dir = [] {
    std::string d = FuzzScratchPath("packwrite");
    mkdir(d.c_str(), 0700);  // stays empty: manifests find no files in it
    return d;
  }();
  return dir;
}

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string path = Dir() + "/input";
  if (data[0] % 2 == 0) {
    // Sources are resolved against the manifest's folder; keep them inside the empty one.
    if (body.find_first_of("/\\") != std::string::npos || body.find("..") != std::string::npos) return 0;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    TManifestOptions opt;
    opt.defaultStub = Dir() + "/stub.exe";
    TManifest m;
    std::string error;
    LoadManifest(path, opt, m, error);
  } else {
    std::string pkg;
    Put32(pkg, 0);  // empty language block
    Put32(pkg, 0);  // empty settings block
    pkg += body;
    std::string t(kTrailerSize, '\0');
    t[0] = 1;
    t[1] = 2;
    uint32_t fields[] = {0, 1, kPackageMagic, kChecksumMarker};
    std::memcpy(&t[4], fields, sizeof fields);
    uint32_t len = kTrailerSize;
    std::memcpy(&t[70], &len, 4);
    pkg += t;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(pkg.data(), 1, pkg.size(), f);
    std::fclose(f);
    std::vector<TPartInfo> parts;
    VerifyPackage(path, parts);
    std::string plain, name, why;
    DecodeToken(body, plain);
    NormaliseEntryName(body, name, why);
  }
  return 0;
}
