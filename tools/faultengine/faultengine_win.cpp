// melvox-faultengine: a test program (never shipped), a setup engine that fails halfway,
// for the scenarios of the agent's rollback. The mode is the first word of fault.txt
// beside it (the package carries that file):
//   half   copies half of the listed files into the target, removes the last listed one,
//          adds a file and a folder of its own, and exits with 1
//   crash  does the same, then dies of an access violation
//   hang   does the same, then waits until it is killed (its process id is in the trace)
//   lock PATH  (run by a test from a folder of its own) holds the file open, shared with
//          nobody, until it is killed: a file that cannot be put back
// Without fault.txt beside it (packed as the product itself), it ends at once with 3: a
// new version that does not start.
#include <windows.h>

#include <string>
#include <vector>

#include "support/Files.h"
#include "support/Utils.h"
#include "support/VnDebug.h"

namespace {

std::string Own(const std::string& name) {
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  return ExtractFilePath(self) + name;
}

// Half the work of an install: enough that the folder is neither the old nor the new one.
void HalfInstall(const std::string& installFile) {
  const std::string target = StripTrailingBackslash(ReadIniString(installFile, "Install", "TargetDir", ""));
  const int count = static_cast<int>(ReadIniInteger(installFile, "Files", "Count", 0));
  std::vector<std::string> files;
  for (int i = 1; i <= count; ++i) {
    const std::string name = ReadIniString(installFile, "Files", "File" + std::to_string(i), "");
    if (!SameText(name, "fault.txt")) files.push_back(name);
  }
  if (target.size() < 4 || files.empty()) return;
  for (size_t i = 0; i < (files.size() + 1) / 2; ++i)
    CopyFileA(Own(files[i]).c_str(), (target + "\\" + files[i]).c_str(), FALSE);
  DeleteFileA((target + "\\" + files.back()).c_str());
  WriteFileData(target + "\\added-by-update.txt", "not of the old version\r\n", 0, false, nullptr);
  CreateDirectoryA((target + "\\added").c_str(), nullptr);
  WriteFileData(target + "\\added\\new.txt", "a folder of the update\r\n", 0, false, nullptr);
  DbgPid() << " melvox-faultengine: half of " << files.size() << " files written into " << target << '\n';
}

LONG WINAPI EndWithoutDialog(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::string mode;
  if (!ReadFilePart(Own("fault.txt"), 4096, mode, 0)) return 3;
  mode = TrimText(mode);
  DbgPid() << " melvox-faultengine: " << mode << '\n';
  if (mode.rfind("lock ", 0) == 0) {
    const std::string path = TrimText(mode.substr(5));
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 2;
    DbgPid() << " melvox-faultengine: holding " << path << '\n';
    for (;;) Sleep(1000);
  }
  HalfInstall(Own("melvox-install.ini"));
  if (mode == "crash") {
    // Ends the process with the access violation's code, as a crash does, but without
    // the system's crash dialog (and its debugger), which nobody is there to close.
    SetUnhandledExceptionFilter(EndWithoutDialog);
    *static_cast<volatile int*>(nullptr) = 1;
  }
  if (mode == "hang") {
    DbgPid() << " melvox-faultengine: waiting to be killed" << '\n';
    for (;;) Sleep(1000);
  }
  return 1;
}
