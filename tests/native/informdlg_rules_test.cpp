// What the inform dialog hands to the shell, and its text pane's face.
#include <gtest/gtest.h>

#include <string>

#include "ui/StubInformDlg.h"

namespace {

TEST(InformDialogRules, OnlyWebAddressesAreOpened) {
  const struct {
    const char* address;
    bool opened;
  } cases[] = {
      {"http://www.example.com/notice.html", true},
      {"https://example.com/a?b=1&c=2#x", true},
      {"  HTTPS://example.com/  ", true},  // blanks at both ends go, any letter case
      {"http://", false},                   // nothing after the scheme
      {"", false},
      {"www.example.com", false},           // no scheme: the shell would take it for a file
      {"C:\\Windows\\System32\\cmd.exe", false},
      {"\\\\server\\share\\setup.exe", false},
      {"file:///C:/Windows/System32/calc.exe", false},
      {"ftp://example.com/x", false},
      {"javascript:alert(1)", false},
      {"shell:startup", false},
      {"http://example.com/a b", false},    // a blank inside
      {"http://example.com/\" --flag", false},  // would close a quoted %1
      {"http://example.com/\tx", false},
      {"http://example.com/\x7f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWebAddress(c.address), c.opened) << c.address;
}

TEST(InformDialogRules, TextFace) {
  EXPECT_EQ(InformTextFace("Tahoma"), "Verdana");
  EXPECT_EQ(InformTextFace(""), "Verdana");
  EXPECT_EQ(InformTextFace("Arial"), "Arial");
  EXPECT_EQ(InformTextFace("MS PGothic"), "MS PGothic");
}

}  // namespace
