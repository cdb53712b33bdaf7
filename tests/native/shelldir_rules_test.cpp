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

}  // namespace
