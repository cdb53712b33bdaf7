/*
 * Tests for the language resources: the name table reached by a language id, the choice of one
 * section from a block of sections, and the key lookup inside that section. Section and Block
 * build the test input, with 0x01 around a section's name and after each entry, and 0x02 opening
 * the block and closing each section. The tests run in the same order the data is used: the locale
 * gives an id, the id gives a name, and the name picks a section. That section is then read for
 * strings and integers, and the built-in default texts cover missing keys.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/LangRes0.h"
#include "ui/VnMsgBox.h"
#include "support/Utils.h"
#include "language/SLangId.h"

namespace {

// A language section: 0x01, the name, 0x01, each entry followed by 0x01.
std::string Section(const std::string& name, const std::vector<std::string>& entries) {
  // Section("English", {"s1=Extract"}) yields "\x01English\x01s1=Extract\x01".
  std::string s = "\x01" + name + "\x01";
  for (const auto& e : entries) s += e + "\x01";
  return s;
}

std::string Block(const std::vector<std::string>& sections) {
  // Block drops the 0x02 after its last section only if the caller builds the text by hand, as the
  // "block not closed" case does.
  std::string b = "\x02";
  for (const auto& s : sections) b += s + "\x02";
  return b;
}

// An id matches the first table entry whose number contains its digits, so 43 finds 1043 and 20
// finds NORWEGIAN ahead of 2052.
TEST(LangNameOfId, TableAndSubstringRule) {
  struct Case { int id; const char* name; };
  const Case cases[] = {
      {9, "ENGLISH"},
      {7, "GERMAN"},
      {4, "CHINESE"},               // 0x0804's primary identifier, not CHINESE(SIMPLIFIED)
      {26, "CROATIAN"},             // before SERBIAN = 26
      {43, "DUTCH(STANDARD)"},      // "1043" contains "43"
      {52, "CHINESE(SIMPLIFIED)"},  // "2052"
      {54, "AFRIKAANS"},
      {42, "VIETNAMESE"},
      {20, "NORWEGIAN"},            // before 2052, 2067, 2070, 2074
      {98, "SERBIAN(CYRILIC)"},     // "3098"
      {0, ""},
      {99, ""},
      {-9, ""},
      {1043, "DUTCH(STANDARD)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(LangNameOfId(c.id), c.name);
  }
}

TEST(LangNameOfId, PrimaryIdOfLocale) {
  EXPECT_EQ(PrimaryLangIdOfLocale(0x0407), 7);
  EXPECT_EQ(LangNameOfId(PrimaryLangIdOfLocale(0x0407)), "GERMAN");
  EXPECT_EQ(PrimaryLangIdOfLocale(0x0804), 4);
  EXPECT_EQ(LangNameOfId(PrimaryLangIdOfLocale(0x0804)), "CHINESE");
  EXPECT_EQ(PrimaryLangIdOfLocale(0x0409), 9);
  // A locale whose language part is 0 maps to 9, the English id.
  EXPECT_EQ(PrimaryLangIdOfLocale(0x10000), 9);  // language part 0: neutral means English
  EXPECT_EQ(PrimaryLangIdOfLocale(0), 9);
}

TEST(LangSection, Choice) {
  const std::string en = Section("English", {"s1=Extract"});
  const std::string de = Section(" german ", {"s1=Entpacken"});
  const std::string fr = Section("French", {"s1=Extraire"});
  struct Case { const char* what; std::string block; int langId; std::string section; };
  // When no section can be chosen, the result is the marker "*", not an empty string.
  const Case cases[] = {
      {"name match, case and blanks ignored", Block({en, de}), 7, de},
      {"thread language first, whatever the order", Block({de, en}), 9, en},
      {"single section taken whatever its name", Block({de}), 9, de},
      {"unknown language falls back to English", Block({de, en, fr}), 99, en},
      {"no English among several: the marker", Block({de, fr}), 9, "*"},
      {"empty block", "", 9, "*"},
      {"block not closed by 0x02", "\x02" + en, 9, "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ChooseLangSection(c.block, c.langId), c.section);
  }
}

TEST(LangSection, ValueLookup) {
  const std::string sec = Section(
      "English", {"s10=Downloading", "FONTSIZE=12", "s2 =One blank before", " s3=One blank after",
                  "s4  =Two blanks", "s5=", "s6=first", "s6=second", "s7=a=b"});
  struct Case { const char* key; const char* result; };
  // A key matches only when followed by "=", with at most one blank on either side, so "s10="
  // never answers "s1".
  const Case cases[] = {
      {"s1", "<def>"},             // "s10=" never answers "s1"
      {"s10", "Downloading"},
      {"FontSize", "12"},          // key case ignored
      {"s2", "One blank before"},
      {"s3", "One blank after"},
      {"s4", "<def>"},             // two blanks are not tolerated
      {"s5", ""},                  // present but empty: empty, not the default
      {"s6", "first"},
      {"s7", "a=b"},
      {"English", "<def>"},
      {"s9", "<def>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(LangSectionValue(sec, c.key, "<def>"), c.result);
  }
  // The "*" marker and an empty section both give the default.
  EXPECT_EQ(LangSectionValue("*", "s10", "<def>"), "<def>");
  EXPECT_EQ(LangSectionValue("", "s10", "<def>"), "<def>");
}

TEST(LangSection, IntegersAndDefaults) {
  // The text is trimmed first; a non-number, an empty text or a value past 32 bits all give the
  // fallback.
  EXPECT_EQ(LangTextToInt("12", 8), 12);
  EXPECT_EQ(LangTextToInt(" 0 ", 8), 0);
  EXPECT_EQ(LangTextToInt("twelve", 8), 8);
  EXPECT_EQ(LangTextToInt("", 8), 8);
  EXPECT_EQ(LangTextToInt("99999999999", 8), 8);  // beyond 32 bits is not a number here
  EXPECT_EQ(DefaultLangText("s1"), "Extracting Files...");
  EXPECT_EQ(DefaultLangText("BTNTEXT"), kDefaultButtonList);
  EXPECT_EQ(DefaultLangText("FontName"), "Tahoma");
  // A key with no built-in text gives an empty string.
  EXPECT_EQ(DefaultLangText("s9"), "");
  EXPECT_EQ(DefaultAgentText("s3"), "File Download Aborted!");
  EXPECT_EQ(DefaultAgentText("s2"), "");
}

}  // namespace
