// Language texts under Wine: the section chosen by the thread's language (run with
// LC_ALL=de_DE.UTF-8 and MELVOX_EXPECT_LANG=German by the startup scenario to see the
// German choice) and the agent's texts.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "language/LangRes0.h"
#include "package/PackX.h"
#include "support/Utils.h"

namespace {

// A section: 0x01, the name, 0x01, each entry followed by 0x01.
std::string Section(const std::string& name, std::initializer_list<const char*> entries) {
  std::string s = "\x01" + name + "\x01";
  for (const char* e : entries) s += std::string(e) + "\x01";
  return s;
}

std::string Block(std::initializer_list<std::string> sections) {
  std::string b = "\x02";
  for (const auto& s : sections) b += s + "\x02";
  return b;
}

TEST(LanguageBlock, SectionOfTheThreadLanguageChosenOnce) {
  const char* env = getenv("MELVOX_EXPECT_LANG");
  const std::string expected = env && *env ? env : "English";
  TGFileInfo info;
  info.langBlock = Block({Section("French", {"s1=Extraction..."}),
                          Section("German", {"Charset=238", "s1=Entpacke Dateien...", "FontName=Arial"}),
                          Section("English", {"Charset=abc", "FontSize=12", "s1=Extracting now", "s5="})});
  if (expected == "German") {
    EXPECT_EQ(PRIMARYLANGID(LANGIDFROMLCID(GetThreadLocale())), LANG_GERMAN);
    EXPECT_EQ(GetLangText(info, "s1", "d"), "Entpacke Dateien...");
    EXPECT_EQ(GetLangCharset(info), 238);
    EXPECT_EQ(GetLangFontSize(info), 8);  // missing: the default
    EXPECT_EQ(GetLangFontName(info), "Arial");
  } else {
    ASSERT_EQ(expected, "English");
    EXPECT_EQ(GetLangText(info, "s1", "d"), "Extracting now");
    EXPECT_EQ(GetLangText(info, "S1"), "Extracting now");
    EXPECT_EQ(GetLangText(info, "s5", "d"), "");  // present and empty
    EXPECT_EQ(GetLangText(info, "s6"), "<P>Continue with Setup?<P>");
    EXPECT_EQ(GetLangCharset(info), 0);  // not a number
    EXPECT_EQ(GetLangFontSize(info), 12);
    EXPECT_EQ(GetLangFontName(info), "Tahoma");
  }
  // Chosen once: neither another descriptor nor another thread language changes it.
  TGFileInfo other;
  other.langBlock = Block({Section("French", {"s1=Extraction..."})});
  SetThreadLocale(MAKELCID(MAKELANGID(LANG_FRENCH, SUBLANG_DEFAULT), SORT_DEFAULT));
  EXPECT_NE(GetLangText(other, "s1", "d"), "Extraction...");
}

class BesideTheProgram : public ::testing::Test {
protected:
  void TearDown() override {
    DeleteFileA((ExeDir() + "product.original").c_str());
    StartupInfo().Clear();
  }
};

TEST_F(BesideTheProgram, AgentTextsFromTheSavedDescription) {
  StartupInfo().settingsBlock = "|http://updates.example|product.setup.info|Agent.exe|";
  const std::string saved = ExeDir() + "product.original";
  // No file: every built-in default.
  EXPECT_EQ(GetAgentText("s31"), "Downloading INFO File...");
  ASSERT_TRUE(WriteIniString(saved, "AutoUpdate", "s31", "Lade INFO..."));
  ASSERT_TRUE(WriteIniString(saved, "AutoUpdate", "s11", "Neue Version"));
  ASSERT_TRUE(WriteIniString(saved, "MsgBox", "s3", "not this section"));
  EXPECT_EQ(GetAgentText("s31"), "Lade INFO...");
  EXPECT_EQ(GetAgentText("s11"), "Neue Version");
  EXPECT_EQ(GetAgentText("s3"), "File Download Aborted!");
  EXPECT_EQ(GetAgentText("s35"), "Download");
  EXPECT_EQ(GetAgentText("s2"), "");  // no default
  EXPECT_EQ(GetAgentText("s2", "given"), "given");
}

}  // namespace
