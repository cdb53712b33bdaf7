// Names of Windows languages, as the language sections of a package are titled.
#pragma once
#include <cstdint>
#include <string>

// The upper-case language name of a primary language identifier (9 -> "ENGLISH"), or empty.
// The identifier is matched as a substring of the table's numbers, so full locale numbers
// answer too: 43 gives "DUTCH(STANDARD)" (1043) and 52 "CHINESE(SIMPLIFIED)" (2052).
std::string LangNameOfId(int primaryLangId);

// The primary language identifier of a locale identifier: its low 10 bits, and 9 (English)
// for a locale whose language part is 0 (the neutral locale).
int PrimaryLangIdOfLocale(uint32_t lcid);
