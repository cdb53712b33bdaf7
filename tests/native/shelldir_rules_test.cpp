// Path rules of the shell folders and run-time directories.
#include <gtest/gtest.h>

#include <string>

#include "env/RunTimeDir.h"
#include "env/ShellDir.h"

namespace {

TEST(ShellDirRules, ParentAndSystem16Names) {
  const std::pair<const char*, const char*> parents[] = {
      {"C:\\Users\\me\\Documents", "C:\\Users\\me"},
      {"C:\\Users\\me\\Documents\\", "C:\\Users\\me"},
      {"C:\\Users", "C:"},
      {"C:\\", ""},
      {"Documents", ""},
      {"\\\\srv\\share\\docs", "\\\\srv\\share"},
  };
  for (const auto& [path, parent] : parents) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ParentFolder(path), parent);
  }
  // Code page 932: a profile folder whose name ends in "\x95\x5C" (one character) is
  // one component, its parent the folder above it.
  auto cp932 = [](unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); };
  const std::pair<const char*, const char*> doubleByte[] = {
      {"C:\\Users\\\x95\x5C\\Documents", "C:\\Users\\\x95\x5C"},
      {"C:\\Users\\\x95\x5C", "C:\\Users"},
      {"C:\\Users\\\x95\x5C\\", "C:\\Users"},
      {"C:\\\x83\x5C\x83\x5C", "C:"},
  };
  for (const auto& [path, parent] : doubleByte) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ParentFolder(path, cp932), parent);
  }
  EXPECT_EQ(WithoutLast32("C:\\Windows\\System32"), "C:\\Windows\\System");
  EXPECT_EQ(WithoutLast32("C:\\Win32\\System32"), "C:\\Win32\\System");  // the last one
  EXPECT_EQ(WithoutLast32("C:\\Windows\\System"), "C:\\Windows\\System");
}

TEST(RunTimeDirRules, AppPathsValueAndViews) {
  // A quoted App Paths value is cut at its last backslash with its quotes left in place.
  EXPECT_EQ(TextBeforeLastBackslash("\"C:\\Prog\\app.exe\""), "\"C:\\Prog");
  EXPECT_EQ(TextBeforeLastBackslash("C:\\Prog\\app.exe"), "C:\\Prog");
  EXPECT_EQ(TextBeforeLastBackslash("app.exe"), "");
  struct Case { int view; bool process64; bool first64; bool retry; };
  const Case cases[] = {
      {0, false, false, false}, {0, true, true, false},   // the process setting
      {1, true, false, false},  {2, false, true, false},  // default view, 64-bit view
      {3, false, false, true},  {7, true, false, true},   // 3 and more try the other view too
      {-1, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    const TRegistryViews v = RegistryViewsOf(c.view, c.process64);
    EXPECT_EQ(v.first64, c.first64);
    EXPECT_EQ(v.retry, c.retry);
  }
}

}  // namespace
