// Inform files are downloaded: the token header split must hold for any bytes, its body
// must be the tail of the (unscrambled) text, and what the dialog hands to the shell must
// stay a web address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent/AutoInform.h"
#include "support/Utils.h"
#include "ui/StubInformDlg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TTokenHeader h = SplitTokenHeader(text);
  const std::string plain = ScrambleText(text, TScramble::Unscramble, false);
  if (h.body.size() > plain.size() ||
      plain.compare(plain.size() - h.body.size(), std::string::npos, h.body) != 0)
    std::abort();
  if (!h.tokenValid && InformTokenMatches(text, h.token)) std::abort();
  if (IsWebAddress(text)) {
    const std::string a = TrimText(text);
    if (a.find_first_of(" \"\t\r\n") != std::string::npos) std::abort();
    const std::string lower = LowerCase(a.substr(0, 8));
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) std::abort();
  }
  return 0;
}
