/*
 * Holds the portable rules for language texts: built-in English defaults by key, the choice of one
 * section within a package's language block, reading a key from that section, and turning number
 * texts into integers. Default lookups scan small key/text tables with keys compared in upper
 * case. The section is chosen by trying the language's name, then English; a block with exactly
 * one section also matches either name. When nothing fits, the result is "*", which
 * LangSectionValue treats as no section so every lookup gives its default.
 */
#include "language/LangRes0.h"

#include <cctype>
#include <cstdint>

#include "language/SLangId.h"
#include "support/Utils.h"
#include "support/VnSUB.h"
#include "ui/VnMsgBox.h"

namespace {

// One built-in text; both members point at string literals.
struct TKeyText {
  const char* key;
  const char* text;
};

// Texts carry markup tags such as <P> and <B>, and placeholders in angle brackets such as <DRIVE>.
const TKeyText kLangDefaults[] = {
    {"Charset", "0"},
    {"FontSize", "8"},
    {"FontName", "Tahoma"},
    {"s0", "Melvox Installation Suite"},
    {"s1", "Extracting Files..."},
    {"s2", "Melvox will extract files to your Temp Drive (<DRIVE>)<P>"},
    {"s3", "Limited Free Space on your Temp Drive! (<DRIVE>)<P>"},
    {"s4", "<P>Estimated space required on your Temp drive is: <T>  <SPACE_REQ> MB<P>"},
    {"s5", "Free space available on your Temp drive is: <T>  <SPACE_AVAIL> MB<P>"},
    {"s6", "<P>Continue with Setup?<P>"},
    {"s7", "Bad CRC!<P>This indicates that your setup file might be corrupted..."},
    {"s8", "Please insert <B>DISK #<DISK_NUM></B> and press OK to continue"},
    {"s10", "Downloading File..."},
    {"s11",
     "<b>INTERNET DOWNLOAD</b><p><p>Melvox will download the Setup File from the "
     "Internet...<p>Please make sure your Internet connection is properly set.<p><p>Continue "
     "with Setup?<p><P>Size: <SIZE> MB<P>"},
    {"s12", "No valid Internet Connection.<p>Can not Download File!"},
    {"BtnText", kDefaultButtonList},
    {"Attention", "Attention"},
    {"Confirm", "Confirm"},
    {"Error", "Error"},
};

// "s3", "s4" and "s5" also appear in the language table with other texts, so which table is
// searched decides the result.
const TKeyText kAgentDefaults[] = {
    {"s31", "Downloading INFO File..."},   {"s32", "Downloading UPDATE File..."},
    {"s33", "Downloading INFORM File..."}, {"s3", "File Download Aborted!"},
    {"s4", "File not Found!"},             {"s5", "Unable to Download File!"},
    {"s34", "New Version"},                {"s35", "Download"},
    // After "has been updated", when the new version did not stay up and was undone.
    {"RolledBack", "<B>PROG_NAME did not start correctly after its update.</B><P>"
                   "The previous version has been put back."},
    {"RollbackPending", "<B>PROG_NAME did not start correctly after its update.</B><P>"
                        "The previous version could not be put back yet; it will be at the next start."},
};

template <size_t N>
std::string FindDefault(const TKeyText (&table)[N], const std::string& key) {
  const std::string k = UpperCase(key);
  for (const auto& e : table)
    if (UpperCase(e.key) == k) return e.text;
  return {};
}

// The section named like the name, or the only section of the block; empty when neither.
std::string SectionNamed(const std::string& block, const std::string& name) {
  const int n = SUB::Count(block);
  const std::string wanted = UpperCase(TrimText(name));
  for (int i = 0; i < n; ++i) {
    const std::string section = SUB::Item(block, i, "");
    // Only item 0, the section's name, is compared, trimmed and upper-cased; with an empty wanted
    // name, a section with a blank name matches.
    if (UpperCase(TrimText(SUB::Item(section, 0, ""))) == wanted) return section;
  }
  // With exactly one section, that section is returned whatever its name, so the English attempt
  // in ChooseLangSection never runs.
  return n == 1 ? SUB::Item(block, 0, "") : std::string();
}

}  // namespace

std::string DefaultLangText(const std::string& key) { return FindDefault(kLangDefaults, key); }
std::string DefaultAgentText(const std::string& key) { return FindDefault(kAgentDefaults, key); }

std::string ChooseLangSection(const std::string& block, int primaryLangId) {
  std::string section = SectionNamed(block, LangNameOfId(primaryLangId));
  if (section.empty()) section = SectionNamed(block, "English");
  // "*" rather than empty keeps a caller that uses empty for "not chosen yet" from choosing again.
  return section.empty() ? std::string("*") : section;
}

std::string LangSectionValue(const std::string& section, const std::string& key,
                             const std::string& def) {
  // Both "*" and an empty section are shorter than 2, so they give the default straight away.
  if (section.size() < 2) return def;
  return SUB::Value(section, key, def, "");
}

int LangTextToInt(const std::string& text, int def) {
  int64_t v;
  // The text is parsed into 64 bits first, so "99999999999" fails the range check and gives the
  // default instead of wrapping.
  if (!SUB::ParseInt(text, v) || v < INT32_MIN || v > INT32_MAX) return def;
  return static_cast<int>(v);
}

