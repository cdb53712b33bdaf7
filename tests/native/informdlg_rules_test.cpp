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

// A notice the dialog cannot take: too long, or groups nested too deep. Escaped braces
// are text; an unbalanced "}" does not lower the count below the top.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(InformDialogRules, BodyLimits) {
  const std::string deep = std::string(kMaxInformNesting, '{') + "x" + std::string(kMaxInformNesting, '}');
  struct Case { std::string name, body; bool refused; };
  const Case cases[] = {
      {"plain", "A new version is out.", false},
      {"rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\b New}\\par}", false},
      {"at the nesting limit", deep, false},
      {"one deeper", "{" + deep + "}", true},
      {"60000 open groups", std::string(60000, '{'), true},
      {"escaped braces are text", "{\\rtf1 " + Repeat("\\{", 300) + "}", false},
      {"an escaped backslash before a brace", "{\\rtf1 " + Repeat("\\\\{", 300), true},
      {"closing first", std::string(500, '}') + std::string(kMaxInformNesting, '{'), false},
      {"at the size limit", std::string(kMaxInformBodyBytes, 'a'), false},
      {"one byte more", std::string(kMaxInformBodyBytes + 1, 'a'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!InformBodyRefusal(c.body).empty(), c.refused) << InformBodyRefusal(c.body);
  }
}

}  // namespace
