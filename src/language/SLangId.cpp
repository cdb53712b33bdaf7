/*
 * Maps Windows language identifiers to the upper-case names that title a package's language
 * sections. The identifier is formatted as at least two digits and searched as a substring in a
 * table of "NAME = number" entries, where the first hit wins. A primary identifier is derived from
 * a locale identifier by masking its low bits.
 */
#include "language/SLangId.h"

#include <cstdio>

#include "support/VnSUB.h"

namespace {

// Primary language identifiers for the first 43 entries, full locale identifiers for the
// last 8. The order matters: the first entry containing the digits wins (26 is CROATIAN,
// not SERBIAN).
const char kLangNames[] =
    "|AFRIKAANS = 54|ALBANIAN = 28|ARABIC = 01|BASQUE = 45|BELARUSIAN = 35|BULGARIAN = 02"
    "|CATALAN = 03|CHINESE = 04|CROATIAN = 26|CZECH = 05|DANISH = 06|DUTCH = 19|ENGLISH = 09"
    "|ESTONIAN = 37|FAEROESE = 56|FARSI = 41|FINNISH = 11|FRENCH = 12|GERMAN = 07|GREEK = 08"
    "|HEBREW = 13|HUNGARIAN = 14|ICELANDIC = 15|INDONESIAN = 33|ITALIAN = 16|JAPANESE = 17"
    "|KOREAN = 18|LATVIAN = 38|LITHUANIAN = 39|NORWEGIAN = 20|POLISH = 21|PORTUGUESE = 22"
    "|ROMANIAN = 24|RUSSIAN = 25|SERBIAN = 26|SLOVAK = 27|SLOVENIAN = 36|SPANISH = 10"
    "|SWEDISH = 29|THAI = 30|TURKISH = 31|UKRAINIAN = 34|VIETNAMESE = 42"
    "|CHINESE(SIMPLIFIED) = 2052|CHINESE(TRADITIONAL) = 1028|DUTCH(FLEMISH) = 2067"
    "|DUTCH(STANDARD) = 1043|PORTUGUESE(PORTUGAL) = 2070|PORTUGUESE(BRAZIL) = 1046"
    "|SERBIAN(LATIN) = 2074|SERBIAN(CYRILIC) = 3098|";

std::string Trim(const std::string& s) {
  // Only spaces are trimmed, not tabs, and an all-space entry gives empty.
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

std::string LangNameOfId(int primaryLangId) {
  // Negative identifiers give empty before any formatting.
  if (primaryLangId < 0) return {};
  char digits[16];
  // "%02d" pads single digits, so 9 becomes "09" and matches ENGLISH = 09 instead of any number
  // merely containing 9.
  std::snprintf(digits, sizeof digits, "%02d", primaryLangId);
  const int n = SUB::Count(kLangNames);
  for (int i = 0; i < n; ++i) {
    const std::string entry = SUB::Item(kLangNames, i, "");
    const size_t eq = entry.find('=');
    // Entries with no "=" or nothing before it are skipped.
    if (eq == std::string::npos || eq == 0) continue;
    // The whole entry is searched, but names hold no digits, so only the number can match; 54
    // gives "AFRIKAANS".
    if (entry.find(digits) != std::string::npos) return Trim(entry.substr(0, eq));
  }
  return {};
}

int PrimaryLangIdOfLocale(uint32_t lcid) {
  // A zero language part maps to 9; otherwise the low 10 bits are kept, so 0x0804 gives 4.
  if ((lcid & 0xFFFF) == 0) return 9;
  return static_cast<int>(lcid & 0x3FF);
}
