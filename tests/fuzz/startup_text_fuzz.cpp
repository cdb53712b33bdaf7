// Arbitrary bytes as a command line and as a language block: the switch lookup, the
// program-name split, the section choice and lookups, the version reformat and the hex
// and scramble texts must never read out of bounds, and scrambling must round-trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "language/LangRes0.h"
#include "language/SLangId.h"
#include "startup/CommandLine.h"
#include "support/Utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t cut = size ? data[0] % (size + 1) : 0;
  const std::string a = in.substr(0, cut), b = in.substr(cut);

  (void)CommandLineParamsOf(in, a);
  (void)SwitchValueIn(b, a, "d");
  (void)SwitchIntIn(b, a, -1);
  (void)HasSwitchIn(b, a);

  const int id = size ? static_cast<int>(data[size - 1]) * 13 : 9;
  const std::string section = ChooseLangSection(in, id);
  (void)LangSectionValue(section, a, "d");
  (void)LangTextToInt(b, 8);
  (void)LangNameOfId(id);
  (void)ReplaceText(b, a, "x");

  if (size >= 8) {
    uint32_t ms, ls;
    memcpy(&ms, data, 4);
    memcpy(&ls, data + 4, 4);
    (void)FormatExeVersion(ms, ls, data[0] % 40, data[1] % 10);
  }
  (void)SizeText(static_cast<int64_t>(size) * 977, size ? data[0] : 0, size % 2, true);
  (void)HexDecode(in);
  if (HexDecode(HexEncode(in, false, false)) != in) abort();
  if (!in.empty() && in.compare(0, 12, "Scrambled=01") != 0) {
    for (bool hex : {false, true})
      if (ScrambleText(ScrambleText(in, TScramble::Scramble, hex), TScramble::Unscramble, hex) != in)
        abort();
  }
  return 0;
}
