#include "startup/StubRoles.h"
#include "support/Utils.h"

bool IsAgentFileName(const std::string& ownFileName, const std::string& agentFileName,
                     bool xCopy) {
  const std::string agent = TrimText(agentFileName);
  if (agent.empty()) return false;  // no package, no agent role
  return SameText(TrimText(ownFileName), (xCopy ? "X_" : "") + agent);
}

std::string MainWindowClassNameFor(const std::string& exePath, bool isAgent) {
  return isAgent ? ".AutoUpdate." + FileNameWithoutExt(exePath) : exePath;
}
