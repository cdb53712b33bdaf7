#include <gtest/gtest.h>

#include <string>

#include "support/Launch.h"

namespace {

TEST(Launch, CommandLineQuotesTheProgramAndKeepsTheParameters) {
  struct Case { const char* program; const char* params; const char* line; };
  const Case cases[] = {
      // A path with blanks is one word, whatever Windows would try first without quotes.
      {"C:\\Program Files\\P\\X_Agent.exe", " /_ZZ=99 /STOP=0", "\"C:\\Program Files\\P\\X_Agent.exe\" /_ZZ=99 /STOP=0"},
      {"C:\\P\\Agent.exe", "", "\"C:\\P\\Agent.exe\""},
      {"C:\\P\\Agent.exe", "   ", "\"C:\\P\\Agent.exe\""},
      // Parameters are command-line text already: their own quotes and inner blanks stay.
      {"C:\\T\\Y_setup.exe", "/hide /OriginExe=\"C:\\a b\\setup.exe\"",
       "\"C:\\T\\Y_setup.exe\" /hide /OriginExe=\"C:\\a b\\setup.exe\""},
      {"C:\\P\\a.exe", "\t/x  y ", "\"C:\\P\\a.exe\" /x  y "},
      // A path that comes quoted (from a settings file) is not quoted twice.
      {"\"C:\\Program Files\\P\\Demo.exe\"", "/a", "\"C:\\Program Files\\P\\Demo.exe\" /a"},
      {"  C:\\P\\Demo.exe  ", "/a", "\"C:\\P\\Demo.exe\" /a"},
      // No path, or a quote inside one: nothing to start.
      {"", "/a", ""},
      {"\"\"", "/a", ""},
      {"C:\\P\\a.exe\" /evil", "", ""},
      {"\"C:\\P\\a.exe", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + "|" + c.params);
    EXPECT_EQ(LaunchCommandLine(c.program, c.params), c.line);
  }
}

}  // namespace
