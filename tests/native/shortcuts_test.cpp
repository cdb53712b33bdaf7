#include "setup/Shortcuts.h"

#include <gtest/gtest.h>

namespace {

// Which links an update may remove: a planted saved description can name any file.
TEST(ShortcutRule, OnlyLinksInsideAStartMenuFolder) {
  const std::vector<std::string> folders = {
      "C:\\users\\me\\Start Menu", "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\"};
  struct { const char* link; bool removable; } cases[] = {
      {"C:\\users\\me\\Start Menu\\Programs\\Startup\\Demo.lnk", true},
      {"c:\\USERS\\me\\start menu\\Demo.LNK", true},  // Windows compares without case
      {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Demo\\Check.lnk", true},
      {"C:\\victim\\important.dat", false},
      {"C:\\victim\\important.lnk", false},                         // outside the folders
      {"C:\\users\\me\\Start Menu\\Programs\\Demo.exe", false},      // not a link
      {"C:\\users\\me\\Start Menu\\..\\Desktop\\Demo.lnk", false},   // climbs out
      {"C:\\users\\me\\Start Menu\\Programs\\.\\Demo.lnk", false},
      {"C:\\users\\me\\Start Menu\\Programs\\Demo.lnk.", false},    // Windows drops the dot
      {"C:\\users\\me\\Start Menu\\Programs\\Demo.lnk:x.lnk", false}, // a stream
      {"C:\\users\\me\\Start Menu/../x.lnk", false},
      {"C:\\users\\me\\Start Menu Extra\\Demo.lnk", false},          // a sibling, not inside
      {"C:\\users\\me\\Start Menu\\.lnk", true},
      {"C:\\users\\me\\Start Menu", false},
      {"\\\\srv\\share\\Start Menu\\Demo.lnk", false},
      {"Start Menu\\Demo.lnk", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsRemovableShortcut(c.link, folders), c.removable) << c.link;
  EXPECT_FALSE(IsRemovableShortcut("C:\\users\\me\\Start Menu\\Demo.lnk", {}));
  EXPECT_FALSE(IsRemovableShortcut("C:\\Demo.lnk", {""}));
}

}  // namespace
