// Language texts. Every user-visible text is fetched by key with a built-in English
// default, from one of two sources:
//  - the package's language block (setup roles): GetLangText and friends;
//  - section [AutoUpdate] of the agent's saved update description: GetAgentText.
//
// The language block is a list delimited by 0x02 whose items are sections, each a list
// delimited by 0x01: item 0 is the language name, the others are "key=value" entries.
// The section is chosen once per process from the thread's language (see
// ChooseLangSection) and kept, whatever descriptor later lookups pass.
#pragma once
#include <string>

class TGFileInfo;


// ---- Windows: the process-wide section and the file-based sources ----

// The key's value in the chosen section of the descriptor's language block. A missing
// block, section or key gives the default; a key present with an empty value gives "".
std::string GetLangText(const TGFileInfo& info, const std::string& key, const std::string& def);
// The same with the built-in default of the key (DefaultLangText).
std::string GetLangText(const TGFileInfo& info, const std::string& key);
int GetLangCharset(const TGFileInfo& info);    // "Charset", 0 when missing or not a number
int GetLangFontSize(const TGFileInfo& info);   // "FontSize", 8 when missing or not a number
std::string GetLangFontName(const TGFileInfo& info);  // "FontName", "Tahoma"

// Section [AutoUpdate] of the saved update description beside the running agent.
std::string GetAgentText(const std::string& key, const std::string& def);
std::string GetAgentText(const std::string& key);  // with DefaultAgentText(key)
// The same from a given saved update description.
std::string GetAgentTextFrom(const std::string& savedDescription, const std::string& key,
                             const std::string& def);
// Section [MsgBox] of a saved update description: titles, buttons and font of the agent's
// boxes, each with its default ("CharSet" and "FontSize" keep the low 32 bits).
struct TAgentMsgBox {
  std::string btnText, error, confirm, attention, fontName;
  int charset = 0, fontSize = 8;
};
TAgentMsgBox GetAgentMsgBox(const std::string& savedDescription);

// ---- Portable rules (also used by the builder and the tests) ----

// The built-in English text of a language-block key ("s1", "BtnText", "FontName" ...);
// empty for keys the program does not read. Key case is ignored.
std::string DefaultLangText(const std::string& key);
// The built-in text of an agent key of [AutoUpdate] ("s31" ...); empty when it has none.
std::string DefaultAgentText(const std::string& key);

// The section for a thread's primary language identifier: the first section named like
// the language (case and surrounding blanks ignored), else the only section, else the
// "English" section, else "*" (no section: every lookup gives its default).
std::string ChooseLangSection(const std::string& block, int primaryLangId);
// The key's value in a section ("*" or empty: the default). The key matches regardless
// of case, with one blank tolerated after the 0x01 and one before "="; "s1" never
// matches "s10=" because the "=" is part of the match.
std::string LangSectionValue(const std::string& section, const std::string& key,
                             const std::string& def);
// A decimal number text as a 32-bit integer; the default when it is not one.
int LangTextToInt(const std::string& text, int def);

