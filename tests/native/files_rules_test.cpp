// The portable rules of the file routines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Files.h"

namespace {

// Slashes become backslashes. A bare drive letter, with or without a colon, becomes that drive's
// root in upper case. An empty path gives an empty result.
TEST(DiskFreeQueryFolder, Table) {
  EXPECT_EQ(DiskFreeQueryFolder("C:/Temp/x"), "C:\\Temp");
  EXPECT_EQ(DiskFreeQueryFolder("C:\\Temp"), "C:\\Temp");
  EXPECT_EQ(DiskFreeQueryFolder("C:\\"), "C:\\");
  EXPECT_EQ(DiskFreeQueryFolder("d:"), "D:\\");
  EXPECT_EQ(DiskFreeQueryFolder("e"), "E:\\");
  EXPECT_EQ(DiskFreeQueryFolder(""), "");
}

// The block is a tenth of the size, rounded down and kept between 1024 and 1 MB, but a size below
// 1024 is used whole. For example, 5000 gives 500, which is raised to 1024, while 300 stays 300.
TEST(WriteBlockSize, Table) {
  EXPECT_EQ(WriteBlockSize(3145728), 314572);   // 3 MB: a tenth
  EXPECT_EQ(WriteBlockSize(50000000), 1048576);  // at most 1 MB
  EXPECT_EQ(WriteBlockSize(10250), 1025);
  EXPECT_EQ(WriteBlockSize(10240), 1024);
  EXPECT_EQ(WriteBlockSize(5000), 1024);
  EXPECT_EQ(WriteBlockSize(300), 300);
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = s.find("\r\n", from)) != std::string::npos; from = at + 2)
    out.push_back(s.substr(from, at - from));
  // Text left after the last CR LF would be a line without its ending, and that fails here.
  EXPECT_EQ(from, s.size()) << "every line ends with CR LF";
  return out;
}

TEST(SelfDeleteScript, WithAndWithoutFolder) {
  // With a quote given, every path is wrapped in it. The script repeats DEL until the file is
  // gone, removes the folder only when asked, and deletes itself last.
  const auto with = Lines(SelfDeleteScript("C:\\P Q\\X_a.exe", "C:\\P Q", "C:\\T\\_DEL_ME_.BAT", true, "\""));
  ASSERT_EQ(with.size(), 5u);
  EXPECT_EQ(with[0], ":START");
  EXPECT_EQ(with[1], "DEL \"C:\\P Q\\X_a.exe\"");
  EXPECT_EQ(with[2], "IF exist \"C:\\P Q\\X_a.exe\" GOTO START");
  EXPECT_EQ(with[3], "RD \"C:\\P Q\"");
  EXPECT_EQ(with[4], "DEL \"C:\\T\\_DEL_ME_.BAT\"");
  const auto without = Lines(SelfDeleteScript("C:\\PQ~1\\X_A.EXE", "C:\\PQ~1", "C:\\T\\_DEL_ME_.BAT", false, ""));
  ASSERT_EQ(without.size(), 4u);
  EXPECT_EQ(without[1], "DEL C:\\PQ~1\\X_A.EXE");
  EXPECT_EQ(without[3], "DEL C:\\T\\_DEL_ME_.BAT");
}

}  // namespace
