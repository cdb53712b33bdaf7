#include "setup/StubSetup.h"

#include <cstdio>

#include "package/UnPack.h"
#include "support/Utils.h"

namespace {

std::string WithBackslash(const std::string& folder) {
  std::string f = folder;
  while (!f.empty() && f.back() == '\\') f.pop_back();
  return f + "\\";
}

}  // namespace

std::string FormatMegabytes(double bytes) {
  if (bytes < 0) bytes = 0;
  double m = bytes / 1048576.0;
  char buf[64];
  snprintf(buf, sizeof buf, m > 10 ? "%.1f" : (m >= 1 ? "%.2f" : "%.3f"), m);
  return buf;
}

std::string RemoveSwitch(const std::string& command, const std::string& name) {
  if (name.empty()) return command;
  size_t at = command.find(name);
  if (at == std::string::npos) return command;
  // The switch itself starts with "/": the cut runs to the next "/" after its first char.
  size_t end = command.find('/', at + 1);
  if (end == std::string::npos) end = command.size();
  return command.substr(0, at) + command.substr(end);
}

std::string EngineProgramPath(const std::string& tempFolder, const std::string& engineEntry) {
  std::string program = engineEntry;
  size_t star = program.find('*');
  if (star != std::string::npos) program = TrimText(program.substr(0, star));
  // The very text that was checked and written: "bin/Engine.exe" was made as bin\Engine.exe.
  return WithBackslash(tempFolder) + NormalizeEntryName(program);
}

std::string EngineCommandLine(const std::string& tempFolder, const std::string& engineEntry,
                              const std::string& params, const std::string& runToken,
                              const std::string& originExe, bool isAgent) {
  std::string parameters = params;
  size_t star = engineEntry.find('*');
  if (star != std::string::npos)
    parameters = TrimText(parameters + " " + TrimText(engineEntry.substr(star + 1)));
  std::string command = EngineProgramPath(tempFolder, engineEntry);
  if (!parameters.empty()) command += " " + parameters;
  command += " /TH_ID=" + runToken;
  if (command.find("/OriginExe=") == std::string::npos)
    command += " /OriginExe=\"" + originExe + "\"";
  if (isAgent) command += " /AutoUpdateProg";
  command = RemoveSwitch(command, "/SpanCdLvl=");
  return RemoveSwitch(command, "/SpanDiskFName1=");
}

TRunOutcome ExtractionOutcome(const TExtractResult& r) {
  // Damage first: a cut or damaged package also fails its checksum, and whatever else
  // the walk saw in it is a consequence.
  if (r.cut) return FailureOutcome(TOutcome::CutPackage);
  if (r.damaged || !r.checksumOk) return FailureOutcome(TOutcome::DamagedPackage);
  if (r.cancelled) return FailureOutcome(TOutcome::Cancelled);
  if (r.refused > 0) return FailureOutcome(TOutcome::RefusedEntry);
  if (r.writeFailures > 0) return FailureOutcome(TOutcome::WriteFailed, r.writeError);
  if (r.engineEntry.empty()) return FailureOutcome(TOutcome::EngineMissing);
  return {};
}
