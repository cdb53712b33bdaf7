// The rules over the values of the update agent's settings files: names of the two
// files, clock companions, versions, stamps and the override bytes.
#include <gtest/gtest.h>

#include <string>

#include "package/PackX.h"
#include "setup/UpdateInfo.h"

namespace {

TGFileInfo WithInfoItem(const std::string& item) {
  TGFileInfo info;
  info.settingsBlock = "|http://example.test/upd|" + item + "|agent.exe|token|";
  return info;
}

TEST(UpdateFiles, PathsBesideTheAgent) {
  struct Case { const char* exe; const char* item; const char* info; const char* original; };
  const Case cases[] = {
      {"C:\\Prog\\Demo\\agent.exe", "my.app.info", "C:\\Prog\\Demo\\my.app.info",
       "C:\\Prog\\Demo\\my.original"},  // cut at the first dot, not the last
      {"C:\\Prog\\agent.exe", "product.setup.info", "C:\\Prog\\product.setup.info",
       "C:\\Prog\\product.original"},
      {"C:\\Prog\\agent.exe", "D:\\vendor\\files\\demo.info", "C:\\Prog\\demo.info",
       "C:\\Prog\\demo.original"},      // only the item's file-name part counts
      {"C:\\Prog\\agent.exe", "x:demo.info", "C:\\Prog\\demo.info", "C:\\Prog\\demo.original"},
      {"C:\\Prog\\agent.exe", "noext", "C:\\Prog\\noext", "C:\\Prog\\noext.original"},
      {"agent.exe", "demo.info", "demo.info", "demo.original"},  // started by bare name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    const TGFileInfo info = WithInfoItem(c.item);
    EXPECT_EQ(UpdateDescriptionPath(c.exe, info), c.info);
    EXPECT_EQ(SavedDescriptionPath(c.exe, info), c.original);
  }
}

TEST(UpdateValues, Low32AndBooleans) {
  EXPECT_EQ(Low32(4294967297LL), 1);
  EXPECT_EQ(Low32(2147483648LL), INT32_MIN);
  EXPECT_EQ(Low32(-1), -1);
  EXPECT_EQ(Low32(-4294967295LL), 1);
  const std::pair<const char*, bool> bools[] = {
      {"1", true}, {"0", false}, {"01", false}, {"yes", false}, {"true", false},
      {" 1", false}, {"1 ", false}, {"", false}, {"2", false}};
  for (const auto& [text, value] : bools) {
    SCOPED_TRACE(text);
    EXPECT_EQ(IniBoolText(text), value);
  }
}

TEST(UpdateValues, ClockCompanions) {
  struct Case { TDateTime t; const char* text; };
  const Case cases[] = {
      {{2026, 12, 6, 5, 14, 3}, "06-DEC-2026 05:14:03"},
      {{1899, 12, 30, 0, 0, 0}, "30-DEC-1899 00:00:00"},  // second 0 of the clock
      {{2000, 2, 29, 23, 59, 59}, "29-FEB-2000 23:59:59"},
      {{2100, 3, 1, 12, 0, 0}, "01-MAR-2100 12:00:00"},
      {{1899, 12, 29, 18, 0, 0}, "29-DEC-1899 18:00:00"},  // a negative clock value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const int64_t s = SecondsOfDateTime(c.t);
    EXPECT_EQ(TimeCompanionText(s), c.text);
  }
  // Day 36526 of the clock is 1 January 2000.
  EXPECT_EQ(SecondsOfDateTime({2000, 1, 1, 0, 0, 0}), 36526LL * 86400);
  EXPECT_EQ(SecondsOfDateTime({1899, 12, 29, 18, 0, 0}), -6 * 3600);
}

TEST(UpdateValues, ValidVersionsMatch) {
  struct Case { const char* list; int32_t version; bool match; };
  const Case cases[] = {
      {"", 5, true},                 // empty: every installed version
      {"100,101,102", 101, true},
      {"100,101,102", 100, true},
      {"100,101,102", 102, true},
      {"100,101,102", 10, false},    // a prefix of an item is no item
      {"100,101,102", 1010, false},
      {"100, 101", 101, false},      // blanks are not removed
      {" 101", 101, false},
      {"0100", 100, false},          // compared as text
      {"-5,7", -5, true},
      {"101", 101, true},
      {",", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + std::to_string(c.version));
    EXPECT_EQ(ValidVersionsMatch(c.list, c.version), c.match);
  }
}

TEST(UpdateValues, VersionAndStamp) {
  EXPECT_TRUE(IsNewerVersion(2, 1));
  EXPECT_FALSE(IsNewerVersion(1, 1));  // equal is not newer
  EXPECT_FALSE(IsNewerVersion(-1, 1));
  EXPECT_TRUE(IsNewerVersion(1, INT32_MIN));
  EXPECT_FALSE(IsNewStamp(0, 0));      // a stamp missing from both files
  EXPECT_TRUE(IsNewStamp(7, 0));
  EXPECT_TRUE(IsNewStamp(-1, 0));
}

class Overrides : public ::testing::Test {
protected:
  void SetUp() override { ClearOverrides(); }
  void TearDown() override { ClearOverrides(); }
};

TEST_F(Overrides, SetAndTransientText) {
  EXPECT_EQ(TransientText(), "|255|255|255|255|255|255|255|255|");
  EXPECT_TRUE(SetOverride(2, 1));
  EXPECT_EQ(TransientText(), "|255|1|255|255|255|255|255|255|");
  EXPECT_TRUE(SetOverride(1, 0x101));  // low 8 bits
  EXPECT_EQ(Override(1), 1);
  EXPECT_TRUE(ConfirmBeforeCheck());
  EXPECT_TRUE(SetOverride(8, -1));
  EXPECT_EQ(Override(8), 255);
  EXPECT_FALSE(SetOverride(0, 1));
  EXPECT_FALSE(SetOverride(9, 1));
  EXPECT_EQ(Override(9), kOverrideNotSet);
  EXPECT_EQ(TransientText(), "|1|1|255|255|255|255|255|255|");
}

TEST_F(Overrides, ApplyTransientText) {
  struct Case { const char* text; const char* after; };
  const Case cases[] = {
      {"|0|1|2|3|4|5|6|7|", "|0|1|2|3|4|5|6|7|"},
      {"|1|0|", "|1|0|255|255|255|255|255|255|"},          // fewer items: only those
      {"|1||x|1|", "|1|255|255|1|255|255|255|255|"},        // empty and foreign items skipped
      {"|256|257|-1|", "|0|1|255|255|255|255|255|255|"},    // low 8 bits
      {"|1|1|1|1|1|1|1|1|1|1|", "|1|1|1|1|1|1|1|1|"},       // extra items ignored
      {"", "|255|255|255|255|255|255|255|255|"},
      {"1|0|", "|255|255|255|255|255|255|255|255|"},        // not a list
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ClearOverrides();
    ApplyTransientText(c.text);
    EXPECT_EQ(TransientText(), c.after);
  }
  // What one agent writes, the next one reads back unchanged.
  ClearOverrides();
  SetOverride(3, 0);
  SetOverride(6, 1);
  const std::string sent = TransientText();
  ClearOverrides();
  ApplyTransientText(sent);
  EXPECT_EQ(TransientText(), sent);
}

TEST_F(Overrides, RuleForOneKey) {
  // The file is read only when the byte is not set.
  struct Case { int64_t byte; const char* file; bool value; bool fileRead; };
  const Case cases[] = {
      {255, "1", true, true},  {255, "0", false, true}, {255, "01", false, true},
      {0, "1", false, false},  {1, "0", true, false},   {2, "1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.byte) + " / " + c.file);
    SetOverride(kOvrRestartProcess, c.byte);
    bool read = false;
    EXPECT_EQ(OverriddenBool(kOvrRestartProcess, [&] { read = true; return std::string(c.file); }),
              c.value);
    EXPECT_EQ(read, c.fileRead);
  }
}

}  // namespace
