// Path rules of the shell folders and run-time directories.
#include <gtest/gtest.h>

#include <string>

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
  EXPECT_EQ(WithoutLast32("C:\\Windows\\System32"), "C:\\Windows\\System");
  EXPECT_EQ(WithoutLast32("C:\\Win32\\System32"), "C:\\Win32\\System");  // the last one
  EXPECT_EQ(WithoutLast32("C:\\Windows\\System"), "C:\\Windows\\System");
}

}  // namespace
