#include <gtest/gtest.h>

#include <memory>

#include "agent/Process.h"
#include "agent/ProcessViewer.h"
#include "support/VnSUB.h"

namespace {

TEST(ProcessRules, MethodTextsAreExact) {
  const struct {
    const char* text;
    TShutDownMethod method;
  } cases[] = {
      {"Issue a Message Box", TShutDownMethod::AskByBox},
      {"Using WM_CLOSE", TShutDownMethod::Close},
      {"Using WM_QUIT", TShutDownMethod::Quit},
      {"Using Terminate Process", TShutDownMethod::Terminate},
      {"Don't Shut Down", TShutDownMethod::DontShutDown},
      {"", TShutDownMethod::WaitOnly},
      {"using wm_close", TShutDownMethod::WaitOnly},   // case matters
      {"Using WM_CLOSE ", TShutDownMethod::WaitOnly},  // so do blanks
      {"Dont Shut Down", TShutDownMethod::WaitOnly},
  };
  for (const auto& c : cases) EXPECT_EQ(ShutDownMethodFromText(c.text), c.method) << c.text;
}

TEST(ProcessRules, NormalizePath) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  \"C:\\Program Files\\Demo\\demo.exe\"  ", "C:\\Program Files\\Demo\\demo.exe"},
      {"C:\\x.exe", "C:\\x.exe"},
      {"\"", ""},
      {"  \"  ", ""},
      {"\"\"", ""},
      {"\"C:\\half.exe", "\"C:\\half.exe"},  // no closing quote: not a pair
      {"\" C:\\in.exe \"", " C:\\in.exe "},   // blanks inside the quotes stay
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeProcessPath(c.in), c.out) << c.in;
}

TEST(ProcessRules, WholePathMatchesNeverASameNamedProgramElsewhere) {
  const char* image = "C:\\Program Files\\Melvox Demo\\MelvoxDemo.exe";
  const struct {
    const char* wanted;
    bool fullPathOnly, match;
  } cases[] = {
      {"C:\\Program Files\\Melvox Demo\\MelvoxDemo.exe", true, true},
      {"c:\\program files\\melvox demo\\MELVOXDEMO.EXE", true, true},
      {" C:\\Program Files\\Melvox Demo\\MelvoxDemo.exe ", false, true},
      {"C:\\Other\\MelvoxDemo.exe", false, false},  // same name, other folder
      {"C:\\Program Files\\Melvox Demo\\MelvoxDemo.ex", false, false},
      {"D:MelvoxDemo.exe", false, false},           // a drive is a folder part
      {"MelvoxDemo.exe", false, true},              // a bare name, by name
      {"melvoxdemo.EXE", false, true},
      {"MelvoxDemo.exe", true, false},              // ... but not when a full path is asked
      {"", false, false},
      {"   ", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProcessPathMatches(c.wanted, image, c.fullPathOnly), c.match) << c.wanted;
  EXPECT_FALSE(ProcessPathMatches("MelvoxDemo.exe", "", false));  // an image that could not be asked
}

TEST(ProcessRules, BoxTextNamesTheProgram) {
  EXPECT_EQ(ShutDownBoxText("Close PROG_NAME, then PROG_NAME again. prog_name stays.",
                            " \"C:\\Apps\\Demo\\demo.exe\" "),
            "Close demo.exe, then demo.exe again. prog_name stays.");
  EXPECT_EQ(ShutDownBoxText("", "C:\\a.exe"), "");
}

TEST(ProcessRules, WindowListItems) {
  TProcessData d;
  AppendProcessData(d, 12, "demo.exe", std::string(2000, 'c'), 0x10a, 7, "Title|with bar", true);
  AppendProcessData(d, 13, "other.exe", "Cls", 0x20b, 8, "", false);
  EXPECT_EQ(d.processIds, "|12|13|");
  EXPECT_EQ(d.exeNames, "|demo.exe|other.exe|");
  EXPECT_EQ(SUB::Item(d.classNames, 0).size(), 1023u);
  EXPECT_EQ(d.windows, "|266|523|");
  EXPECT_EQ(d.threadIds, "|7|8|");
  EXPECT_EQ(d.visible, "|1|0|");
  EXPECT_TRUE(SUB::Contains(d.exeNames, "DEMO.EXE", true));
}

// The main-window choice over hand-made owner tables.
struct Win {
  uintptr_t window, topOwner;
  bool titled, visible;
};
std::unique_ptr<TAnalizer> Scored(const std::vector<Win>& wins) {
  auto a = std::make_unique<TAnalizer>(42);
  std::vector<uintptr_t> owners;
  std::vector<bool> titled, visible;
  for (const auto& w : wins) {
    a->Add(w.window);
    owners.push_back(w.topOwner);
    titled.push_back(w.titled);
    visible.push_back(w.visible);
  }
  a->ScoreWindows(owners, titled, visible);
  return a;
}

TEST(ProcessRules, MainWindowScores) {
  // Three dialogs owned by a titled, visible main window.
  auto a = Scored({{1, 1, true, true}, {2, 1, true, true}, {3, 1, false, false}, {4, 1, true, false}});
  EXPECT_EQ(a->Score(0), 19);
  EXPECT_EQ(a->Score(1), 3);
  EXPECT_EQ(a->Best(), 1u);
  // An unowned, hidden, untitled window alone scores 4 and is chosen.
  a = Scored({{9, 9, false, false}});
  EXPECT_EQ(a->Score(0), 4);
  EXPECT_EQ(a->Best(), 9u);
  // Ties go to the first; an owner outside the process's windows counts for nothing.
  a = Scored({{5, 5, false, true}, {6, 6, false, true}, {7, 99, true, true}});
  EXPECT_EQ(a->Score(2), 3);
  EXPECT_EQ(a->Best(), 5u);
  // Nothing scores: no window.
  a = Scored({{8, 99, false, false}});
  EXPECT_EQ(a->Best(), 0u);
  EXPECT_EQ(TAnalizer(1).Best(), 0u);
}

TEST(ProcessRules, AnalizerIsBounded) {
  // More windows than it holds: the rest are refused, nothing is overrun.
  auto a = std::make_unique<TAnalizer>(1);
  int kept = 0;
  for (uintptr_t w = 1; w <= 5000; ++w) kept += a->Add(w);
  EXPECT_EQ(kept, kAnalizerWindows);
  EXPECT_EQ(a->Count(), kAnalizerWindows);
  // Every window owned by the first: its score is 4 x 2001, which still fits 16 bits.
  std::vector<uintptr_t> owners(kAnalizerWindows, 1);
  a->ScoreWindows(owners, std::vector<bool>(kAnalizerWindows, true), std::vector<bool>(kAnalizerWindows, true));
  EXPECT_EQ(a->Score(0), 4 * kAnalizerWindows + 3);
  EXPECT_EQ(a->Best(), 1u);
  // Short fact lists (a caller's mistake) score what they cover and read nothing beyond.
  a->ScoreWindows({}, {}, {});
  EXPECT_EQ(a->Best(), 0u);
}

}  // namespace
