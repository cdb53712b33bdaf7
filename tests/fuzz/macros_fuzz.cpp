// Arbitrary bytes as a text to expand (stored paths come from vendor packages and fetched
// update descriptions), as a user macro table, a service list and an override text: the
// rules must never read out of bounds, never loop, and keep their invariants.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "env/MelvoxBridge.h"
#include "setup/UpdateInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t cut = size ? data[0] % (size + 1) : 0;
  const std::string a = in.substr(0, cut), b = in.substr(cut);

  static TMacroSources sources = [] {
    TMacroSources s;
    s.value = [](TMacroValue v) { return "C:\\V" + std::to_string(static_cast<int>(v)); };
    s.hostValue = [](const std::string& name) { return "<" + name + ">"; };
    s.fullPath = [](const std::string& p) { return "F:" + p; };
    s.leadByte = [](unsigned char c) { return c >= 0x81 && c <= 0x9F; };
    s.now = {2026, 12, 6, 5, 14, 3};
    return s;
  }();
  SetInstallFolders(a, b.substr(0, 8), "");
  SetUserMacroTable(a);
  SetServiceDirList(b);
  const std::string out = ExpandMacrosWith(b, size % 2 ? "\\" : "", true, true, true, sources);
  if (out.size() > 1000000) abort();  // nothing may grow without bound

  // The collapse only removes, and never the first character.
  const std::string once = CollapseBackslashes(in);
  if (once.size() > in.size() || (!in.empty() && once[0] != in[0])) abort();
  (void)ExpandDateMacro(in, sources.now, sources.dateFormat);
  (void)ExpandUserTableTokens(b, a);

  ClearOverrides();
  ApplyTransientText(in);
  const std::string sent = TransientText();
  ClearOverrides();
  ApplyTransientText(sent);
  if (TransientText() != sent) abort();
  (void)ValidVersionsMatch(in, static_cast<int32_t>(size) - 100);
  return 0;
}
