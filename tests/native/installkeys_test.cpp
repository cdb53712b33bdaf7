#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/InstallKeys.h"

namespace {

using TNames = std::vector<std::string>;

TEST(InstallKeys, ObsoleteFilesAreThoseOfThePreviousListOnly) {
  const TNames previous = {"Prod.exe", "readme.txt", "docs\\guide.txt", "docs\\en\\a.txt", "sample\\data.bin"};
  const struct {
    const char* name;
    TNames current;
    TNames obsolete;
    TNames folders;
  } cases[] = {
      {"the same list removes nothing", previous, {}, {}},
      {"a version without docs removes docs and its folders, deepest first",
       {"Prod.exe", "readme.txt", "sample\\data.bin"},
       {"docs\\guide.txt", "docs\\en\\a.txt"},
       {"docs\\en", "docs"}},
      {"names compare without letter case and with / as \\",
       {"PROD.EXE", "Readme.txt", "docs/GUIDE.txt", "docs\\en\\a.txt", "sample/data.bin"}, {}, {}},
      {"an empty new list makes every listed file obsolete", {}, previous,
       {"docs\\en", "docs", "sample"}},
  };
  for (const auto& c : cases) {
    const TNames obsolete = ObsoleteFiles(previous, c.current);
    EXPECT_EQ(obsolete, c.obsolete) << c.name;
    EXPECT_EQ(FoldersOfObsoleteFiles(obsolete), c.folders) << c.name;
  }
  // A name twice in the old list, or empty, is removed once or never.
  EXPECT_EQ(ObsoleteFiles({"a.txt", "A.TXT", ""}, {}), TNames{"a.txt"});
  // Nothing the old list does not name is ever obsolete (a file the user made).
  EXPECT_EQ(ObsoleteFiles({}, {"Prod.exe"}), TNames{});
}

}  // namespace
