// The agent's box texts and looks, read from a given saved update description.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "language/LangRes0.h"
#include "ui/VnMsgBox.h"
#include "support/Utils.h"

namespace {

// Each test gets a file name in the temp folder built from the process id. The file is deleted
// before and after each test, so values from an earlier run cannot show up.
class AgentMsgBox : public ::testing::Test {
protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    path_ = std::string(temp) + "agent-msgbox-" + std::to_string(GetCurrentProcessId()) + ".original";
    DeleteFileA(path_.c_str());
  }
  void TearDown() override { DeleteFileA(path_.c_str()); }
  std::string path_;
};

TEST_F(AgentMsgBox, MissingFileGivesEveryDefault) {
  // With no file at all, every field holds its built-in default, and text lookups return the
  // caller's default.
  const TAgentMsgBox box = GetAgentMsgBox(path_);
  EXPECT_EQ(box.btnText, kDefaultButtonList);
  EXPECT_EQ(box.error, "Error");
  EXPECT_EQ(box.confirm, "Confirm");
  EXPECT_EQ(box.attention, "Attention");
  EXPECT_EQ(box.fontName, "Tahoma");
  EXPECT_EQ(box.charset, 0);
  EXPECT_EQ(box.fontSize, 8);
  EXPECT_EQ(GetAgentTextFrom(path_, "s15", "<none>"), "<none>");
}

TEST_F(AgentMsgBox, ValuesAndTheirNumbers) {
  // CharSet is read as a number and cut to its low 32 bits; text that is not a number, or an empty
  // value, gives 0.
  const struct {
    const char* charset;
    int expected;
  } cases[] = {
      {"177", 177},
      {"4294967473", 177},  // 2^32 + 177: the low 32 bits
      {"-1", -1},
      {"abc", 0},           // not a number: the default
      {"", 0},              // present but empty: the default
  };
  WriteIniString(path_, "MsgBox", "Attention", "Product Update");
  WriteIniString(path_, "MsgBox", "BtnText", "|&Ja|&Abbrechen|");
  WriteIniString(path_, "MsgBox", "FontSize", "11");
  WriteIniString(path_, "AutoUpdate", "s15", "Close PROG_NAME.");
  // Only CharSet changes from round to round. The other written keys must read back the same each
  // time, and Error, which is never written, keeps its default.
  for (const auto& c : cases) {
    WriteIniString(path_, "MsgBox", "CharSet", c.charset);
    const TAgentMsgBox box = GetAgentMsgBox(path_);
    EXPECT_EQ(box.charset, c.expected) << c.charset;
    EXPECT_EQ(box.attention, "Product Update");
    EXPECT_EQ(box.btnText, "|&Ja|&Abbrechen|");
    EXPECT_EQ(box.error, "Error");
    EXPECT_EQ(box.fontSize, 11);
  }
  EXPECT_EQ(GetAgentTextFrom(path_, "s15", ""), "Close PROG_NAME.");
  EXPECT_EQ(GetAgentTextFrom(path_, "S15", ""), "Close PROG_NAME.");  // keys ignore case
}

}  // namespace
