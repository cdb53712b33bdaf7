/*
 * Serves language texts on Windows. The first lookup picks a section of the package's language
 * block from the thread's locale, and every later lookup reads keys from that cached section.
 * Agent texts and message-box settings instead come from INI sections of a saved update
 * description file.
 */
#include <windows.h>

#include "language/LangRes0.h"
#include "language/SLangId.h"
#include "package/PackX.h"
#include "support/Utils.h"

namespace {
// The chosen section: empty until the first lookup, "*" when no section fits.
std::string g_langSection;
}  // namespace

std::string GetLangText(const TGFileInfo& info, const std::string& key, const std::string& def) {
  // Chosen once: a later change of the thread's locale, or another descriptor, has no effect.
  if (g_langSection.empty())
    g_langSection =
        ChooseLangSection(info.langBlock, PrimaryLangIdOfLocale(static_cast<uint32_t>(GetThreadLocale())));
  // Every descriptor is looked up in the one cached section, including a descriptor other than the
  // one that chose it.
  return LangSectionValue(g_langSection, key, def);
}

std::string GetLangText(const TGFileInfo& info, const std::string& key) {
  // The default comes from the built-in table, so an unknown key with no entry gives empty.
  return GetLangText(info, key, DefaultLangText(key));
}

int GetLangCharset(const TGFileInfo& info) {
  // The built-in default "0" makes a missing key parse to 0 as well.
  return LangTextToInt(GetLangText(info, "Charset"), 0);
}

int GetLangFontSize(const TGFileInfo& info) {
  return LangTextToInt(GetLangText(info, "FontSize"), 8);
}

std::string GetLangFontName(const TGFileInfo& info) {
  return GetLangText(info, "FontName");
}

std::string GetAgentText(const std::string& key, const std::string& def) {
  // The saved description is looked for in the executable's folder under the original file name
  // from the startup information.
  return GetAgentTextFrom(ExeDir() + StartupInfo().OriginalFileName(), key, def);
}

std::string GetAgentTextFrom(const std::string& savedDescription, const std::string& key,
                             const std::string& def) {
  return ReadIniString(savedDescription, "AutoUpdate", key, def);
}

TAgentMsgBox GetAgentMsgBox(const std::string& savedDescription) {
  // The box texts default as a setup's do.
  auto text = [&](const char* key) {
    // "FontName" missing from [MsgBox] gives "Tahoma" through the language defaults, since the key
    // case is ignored there.
    return ReadIniString(savedDescription, "MsgBox", key, DefaultLangText(key));
  };
  auto low32 = [&](const char* key, int def) {
    // The double cast keeps only the low 32 bits of the value read, as a signed int.
    return static_cast<int>(static_cast<uint32_t>(ReadIniInteger(savedDescription, "MsgBox", key, def)));
  };
  TAgentMsgBox box;
  box.btnText = text("BtnText");
  box.error = text("Error");
  box.confirm = text("Confirm");
  box.attention = text("Attention");
  box.fontName = text("FontName");
  // The key is spelled "CharSet" here, unlike "Charset" in the language block.
  box.charset = low32("CharSet", 0);
  box.fontSize = low32("FontSize", 8);
  return box;
}

std::string GetAgentText(const std::string& key) { return GetAgentText(key, DefaultAgentText(key)); }

