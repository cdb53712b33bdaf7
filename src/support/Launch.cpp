/*
 * Builds CreateProcess text from settings values: LaunchProgramPath trims blanks and one pair of
 * enclosing quotes, and rejects any quote left inside; LaunchCommandLine quotes that path again
 * and appends the parameters without their leading blanks.
 */
#include "support/Launch.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string LaunchProgramPath(const std::string& program) {
  size_t begin = 0, end = program.size();
  while (begin < end && IsBlank(program[begin])) ++begin;
  while (end > begin && IsBlank(program[end - 1])) --end;
  // A lone quote fails the length test, is kept, and then makes the path empty below.
  if (end - begin >= 2 && program[begin] == '"' && program[end - 1] == '"') {
    ++begin;
    --end;
  }
  const std::string path = program.substr(begin, end - begin);
  return path.find('"') == std::string::npos ? path : std::string();
}

std::string LaunchCommandLine(const std::string& program, const std::string& params) {
  const std::string path = LaunchProgramPath(program);
  if (path.empty()) return {};
  size_t first = 0;
  while (first < params.size() && IsBlank(params[first])) ++first;
  std::string line = "\"" + path + "\"";
  if (first < params.size()) line += " " + params.substr(first);
  return line;
}
