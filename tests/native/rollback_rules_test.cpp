/*
 * Checks the pure rules behind rolling a product folder back to a saved copy. It covers the
 * restore plan built by comparing the folder's listing now with the copy's listing, the links in
 * that plan, which files belong to the agent, and how much disk room a copy needs. It also covers
 * where the copy folder may lie, how the rollback journal is written and read back, and how the
 * rollback settings texts are parsed. Small helpers build folder entries and render a plan as one
 * string, so each case states its whole expected plan, order included. In every case here,
 * removals come first, then folder creations, then per-file compare or restore steps in the copy's
 * order, and lost links last.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/Rollback.h"

namespace {

// Builds a plain file entry; Dir and Link set the two flags after the name and zero the size and
// time. The defaults of 10 bytes and time 100 let a case change only the size or the time it
// tests.
TFolderEntry File(const std::string& name, int64_t size = 10, uint64_t time = 100) {
  return {name, false, false, size, time};
}
TFolderEntry Dir(const std::string& name) { return {name, true, false, 0, 0}; }
// A link is a folder link unless false is passed, which the shortcut case below uses for a file
// link.
TFolderEntry Link(const std::string& name, bool folder = true) { return {name, folder, true, 0, 0}; }

// Renders each step as its action word and name followed by "; ". kNames is indexed by the
// action's integer value, so its order has to follow the order of the action enumeration.
std::string PlanText(const std::vector<TRestoreStep>& plan) {
  static const char* kNames[] = {"remove", "tree", "mkdir", "restore", "compare", "lost"};
  std::string out;
  for (const TRestoreStep& s : plan) out += std::string(kNames[static_cast<int>(s.action)]) + " " + s.name + "; ";
  return out;
}

// The copy as the update found it: a program, a data folder with one file, a docs folder.
const std::vector<TFolderEntry> kCopy = {File("Prod.exe"), Dir("sample"), File("sample\\data.bin", 4000),
                                         Dir("docs"), File("docs\\readme.txt")};

// Each case gives the folder as it is now and the plan expected against kCopy. Names match
// regardless of letter case, and a file whose size or time differs is restored rather than
// compared. In the added-entries case, plugins, plugins\a.dll and plugins\x are all new, so a
// single tree step removes plugins. By contrast, sample\new.bin sits inside a folder the copy has,
// so it is removed on its own.
TEST(RollbackRules, RestorePlanTurnsTheFolderBackIntoTheCopy) {
  const struct {
    const char* name;
    std::vector<TFolderEntry> now;
    const char* plan;
  } cases[] = {
      {"nothing changed: every file is compared, nothing removed", kCopy,
       "compare Prod.exe; compare sample\\data.bin; compare docs\\readme.txt; "},
      {"letter case of a name does not count as a change",
       {File("PROD.EXE"), Dir("Sample"), File("sample\\DATA.bin", 4000), Dir("docs"), File("docs\\readme.txt")},
       "compare Prod.exe; compare sample\\data.bin; compare docs\\readme.txt; "},
      {"a changed size or date is copied back",
       {File("Prod.exe", 11), Dir("sample"), File("sample\\data.bin", 4000, 101), Dir("docs"), File("docs\\readme.txt")},
       "restore Prod.exe; restore sample\\data.bin; compare docs\\readme.txt; "},
      {"files and folders the update added go, deepest first; its new folder as a whole",
       {File("Prod.exe"), Dir("sample"), File("sample\\data.bin", 4000), File("sample\\new.bin"), Dir("docs"),
        File("docs\\readme.txt"), Dir("plugins"), File("plugins\\a.dll"), Dir("plugins\\x"), File("new.txt")},
       "remove sample\\new.bin; tree plugins; remove new.txt; "
       "compare Prod.exe; compare sample\\data.bin; compare docs\\readme.txt; "},
      {"what the update removed comes back, folders before their files",
       {File("Prod.exe")},
       "mkdir sample; mkdir docs; compare Prod.exe; restore sample\\data.bin; restore docs\\readme.txt; "},
      {"a folder replaced by a file: the file goes, the folder and its files come back",
       {File("Prod.exe"), File("sample"), Dir("docs"), File("docs\\readme.txt")},
       "remove sample; mkdir sample; compare Prod.exe; restore sample\\data.bin; compare docs\\readme.txt; "},
      // A junction the update planted where a folder was: the link goes (never what it
      // leads to, whose files are not even listed), the folder is made again.
      {"a folder replaced by a link",
       {File("Prod.exe"), Dir("sample"), File("sample\\data.bin", 4000), Link("docs")},
       "remove docs; mkdir docs; compare Prod.exe; compare sample\\data.bin; restore docs\\readme.txt; "},
      {"a link the update added goes as a link", [] {
         // Starts from the unchanged copy so the added folder link is the only difference.
         auto now = kCopy;
         now.push_back(Link("elsewhere"));
         return now;
       }(),
       "remove elsewhere; compare Prod.exe; compare sample\\data.bin; compare docs\\readme.txt; "},
  };
  // The case name goes into the failure message so a mismatch shows which rule broke.
  for (const auto& c : cases) EXPECT_EQ(PlanText(RestorePlan(kCopy, c.now)), c.plan) << c.name;
}

// A link in the copy is never compared or restored: while it is still there nothing is planned for
// it. Once cache has become a real folder, that folder is removed as a tree, and both links are
// reported lost instead of being made again.
TEST(RollbackRules, LinksOfTheCopyAreLeftAsTheyAreOrReportedLost) {
  const std::vector<TFolderEntry> copy = {File("a"), Link("cache"), Link("shortcut", false)};
  EXPECT_EQ(PlanText(RestorePlan(copy, copy)), "compare a; ");
  EXPECT_EQ(PlanText(RestorePlan(copy, {File("a"), Dir("cache")})),
            "tree cache; compare a; lost cache; lost shortcut; ");
}

// The own-files list matches without letter case, and its empty entry never matches an empty name.
// In the cluster sum, a, b and c take 1, 1 and 2 clusters and folder e takes 1, which accounts for
// all five clusters. The 0-byte file d therefore takes none.
TEST(RollbackRules, AgentOwnFilesAndTheRoomACopyTakes) {
  const std::vector<std::string> own = {"X_Agent.exe", "X_Agent.log", ""};
  EXPECT_TRUE(IsAgentOwnFile("x_agent.EXE", own));
  EXPECT_FALSE(IsAgentOwnFile("Agent.exe", own));
  EXPECT_FALSE(IsAgentOwnFile("", own));
  // 1 byte and 4096 bytes take one cluster each, 4097 two; a folder one; links nothing.
  EXPECT_EQ(CopyBytesNeeded({File("a", 1), File("b", 4096), File("c", 4097), File("d", 0), Dir("e"), Link("f")}),
            4 * 4096 + 4096);
  // With 1000 bytes needed, free space of exactly 1000 plus kCopyReserveBytes passes and one byte
  // less fails, so the reserve is added on top of the need.
  EXPECT_TRUE(RoomForCopy(1000, 1000.0 + kCopyReserveBytes));
  EXPECT_FALSE(RoomForCopy(1000, 999.0 + kCopyReserveBytes));
  EXPECT_FALSE(RoomForCopy(0, 0));  // an unreadable drive (free 0) never passes
}

// A trailing backslash on the product folder is dropped before ".rollback" is appended.
// IsCopyFolderOf compares without letter case and accepts the plain name or "_" followed by digits
// only, as "_12a45" fails. It refuses a path that climbs out through "..", and it refuses the
// product folder itself.
TEST(RollbackRules, TheCopyLiesBesideTheProductFolderOnly) {
  const struct {
    const char* product;
    const char* copy;
  } beside[] = {
      {"C:\\Program Files\\Prod", "C:\\Program Files\\Prod.rollback"},
      {"C:\\Program Files\\Prod\\", "C:\\Program Files\\Prod.rollback"},
      {"\\\\srv\\share\\Prod", "\\\\srv\\share\\Prod.rollback"},
      {"C:\\", ""},               // a drive root has nothing beside it
      {"\\\\srv\\share", ""},     // nor has a share
      {"Prod", ""},               // nor a relative name
      {"", ""},
  };
  for (const auto& c : beside) EXPECT_EQ(CopyFolderBeside(c.product), c.copy) << c.product;
  const std::string product = "C:\\Program Files\\Prod";
  const struct {
    const char* copy;
    bool ours;
  } names[] = {
      {"C:\\Program Files\\Prod.rollback", true},
      {"c:\\program files\\prod.ROLLBACK_12345", true},  // a fresh folder's variant
      {"C:\\Program Files\\Prod.rollback_12a45", false},
      {"C:\\Program Files\\Prod.rollback\\..\\..\\Windows", false},
      {"C:\\Windows", false},
      {"C:\\Program Files\\Prod", false},  // the product folder itself
      {"", false},
  };
  for (const auto& c : names) EXPECT_EQ(IsCopyFolderOf(c.copy, product), c.ours) << c.copy;
}

// Round-trips one journal, then breaks its text one way per case. ParseJournal has to refuse text
// without the End=1 line, text lacking any key, a version that is not a number or does not fit 32
// bits, and a copy folder not beside the product. 4294967296 is 2^32, one past the largest 32-bit
// value.
TEST(RollbackRules, JournalIsReadBackOnlyWhole) {
  TRollbackJournal j;
  j.productFolder = "C:\\Program Files\\Prod";
  j.copyFolder = "C:\\Program Files\\Prod.rollback_20001";
  j.versionOriginal = -5;
  j.processPath = "C:\\Program Files\\Prod\\Prod.exe";
  j.setupFolder = "C:\\Temp\\SETUP_1";
  const std::string text = JournalText(j);
  TRollbackJournal back;
  ASSERT_TRUE(ParseJournal(text, back));
  EXPECT_EQ(back.productFolder, j.productFolder);
  EXPECT_EQ(back.copyFolder, j.copyFolder);
  EXPECT_EQ(back.versionOriginal, -5);
  EXPECT_EQ(back.processPath, j.processPath);
  EXPECT_EQ(back.setupFolder, j.setupFolder);
  // Each bad text swaps the first match of a piece that JournalText writes. If that piece is ever
  // absent, find returns npos and std::string::replace throws out_of_range instead of the test
  // failing cleanly.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const struct {
    const char* name;
    std::string text;
  } bad[] = {
      {"empty", ""},
      {"cut before its end line", text.substr(0, text.find("End=1"))},
      {"a key missing", replaced("SetupFolder=", "Setup=")},
      {"a version that is no number", replaced("VersionOriginal=-5", "VersionOriginal=5x")},
      {"a version beyond 32 bits", replaced("VersionOriginal=-5", "VersionOriginal=4294967296")},
      {"a copy that is not beside the product", replaced("Prod.rollback_20001", "..\\Windows")},
  };
  for (const auto& c : bad) EXPECT_FALSE(ParseJournal(c.text, back)) << c.name;
}

// An empty value leaves rollback on, and "0" turns it off even with spaces around it. Restart
// seconds that are empty, not a number or negative fall back to kRollbackRestartSecondsDefault; 0
// stays 0. A large value such as 999999 gives kRollbackRestartSecondsMost.
TEST(RollbackRules, Settings) {
  EXPECT_TRUE(RollbackOnText(""));
  EXPECT_TRUE(RollbackOnText("1"));
  EXPECT_FALSE(RollbackOnText("0"));
  EXPECT_FALSE(RollbackOnText(" 0 "));
  const struct {
    const char* text;
    int64_t seconds;
  } cases[] = {{"", kRollbackRestartSecondsDefault}, {"abc", kRollbackRestartSecondsDefault},
               {"-3", kRollbackRestartSecondsDefault}, {"0", 0}, {"25", 25}, {"999999", kRollbackRestartSecondsMost}};
  for (const auto& c : cases) EXPECT_EQ(RollbackRestartSecondsValue(c.text), c.seconds) << c.text;
}

}  // namespace
