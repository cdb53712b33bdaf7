#include <windows.h>

#include <random>

#include "language/LangRes0.h"
#include "package/PackX.h"
#include "package/UnPackWin.h"
#include "setup/StubSetup.h"
#include "startup/CommandLine.h"
#include "startup/Roles.h"
#include "startup/StubWindow.h"
#include "support/Files.h"
#include "support/Utils.h"
#include "support/VnDebug.h"
#include "ui/VnMsgBox.h"
#include "ui/VnProgBar.h"

namespace {

std::string g_tempSetupFolder;
bool g_tempSetupFolderMade = false;
std::string g_roomierRoot;
std::string g_altFolder;

bool FolderExists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Removes a folder with everything in it; never a drive root.
void RemoveTree(const std::string& folder) {
  if (folder.size() < 4) return;
  DeleteDirTree(folder, true, nullptr);
}

std::string WindowsTempFolder() {
  char buf[MAX_PATH + 1] = {};
  DWORD n = GetTempPathA(sizeof buf, buf);
  return TrailingBackslash(std::string(buf, n > MAX_PATH ? 0 : n), true);
}

int RandomBetween(int lo, int hi) {
  std::random_device rd;
  return std::uniform_int_distribution<int>(lo, hi)(rd);
}

uint16_t ExeDosTimeLow16() {
  HANDLE h = CreateFileA(OwnExeName().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FILETIME w, local;
  WORD date = 0, time = 0;
  if (GetFileTime(h, nullptr, nullptr, &w) && FileTimeToLocalFileTime(&w, &local))
    FileTimeToDosDateTime(&local, &date, &time);
  CloseHandle(h);
  return time;
}

void ProgressToBars(int event, int maximum) {
  DriveProgressBars(event, 0, maximum, 0, 1, nullptr);
}

// Starts the engine and waits for it and for its dialog; true when it removed the atom.
bool LaunchEngine(const std::string& tempFolder, const std::string& engineEntry,
                  const std::string& params, bool foregroundOp) {
  const std::string token = RunToken();
  const std::string command = EngineCommandLine(tempFolder, engineEntry, params, token,
                                                OwnExeName(), ThisIs_AutoUpdateProg());
  const std::string program = EngineProgramPath(tempFolder, engineEntry);
  const TGFileInfo& self = StartupInfo();
  const std::string original = ExeDir() + self.OriginalFileName();
  const std::string startUpLink = ReadIniString(original, "UnInstall", "StartUpLink", "");
  const std::string updateLink = ReadIniString(original, "UnInstall", "CheckforNewUpdateLink", "");

  DbgPid() << " ==== WinExec(Engine.exe) >>" << command << "<<" << '\n';
  const std::string atomName = kEngineAtomPrefix + token;
  GlobalAddAtomA(atomName.c_str());

  // The program goes in on its own as well: the temp folder may hold blanks, and the
  // command line keeps the engine path unquoted as engines expect it.
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = foregroundOp ? SW_SHOWNORMAL : SW_HIDE;
  PROCESS_INFORMATION pi{};
  std::string cmd = command;
  bool started = CreateProcessA(program.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &si, &pi) != FALSE;
  if (!started) DbgPid() << " Engine start failed: " << LastErrorText() << '\n';
  if (MainWindow()) ShowWindow(MainWindow(), SW_HIDE);
  Delay(0, 1000);

  DWORD code = 0;
  if (started) {
    CloseHandle(pi.hThread);
    // An engine that returns 259 (the "still active" value) must not keep us waiting.
    while (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) Delay(0, 500);
    if (!GetExitCodeProcess(pi.hProcess, &code)) code = 0;
    CloseHandle(pi.hProcess);
  }
  SetStubExitCode(static_cast<int>(code));

  const std::string dialogClass = kEngineDialogClass + token;
  while (FindWindowA(dialogClass.c_str(), nullptr)) Delay(0, 100);
  Delay(0, 1000);

  ATOM atom = GlobalFindAtomA(atomName.c_str());
  const bool outcome = atom == 0;
  if (atom) GlobalDeleteAtom(atom);

  if (outcome) {
    const std::string info = ExeDir() + self.InfoFileName();
    if (ReadIniString(info, "NewSetup", "RemoveStartUpShortcut", "0") == "1" && !startUpLink.empty() &&
        FileExists(startUpLink))
      DeleteFileA(startUpLink.c_str());
    if (ReadIniString(info, "NewSetup", "RemoveCheckForNewUpdateShortcut", "0") == "1" &&
        !updateLink.empty() && FileExists(updateLink))
      DeleteFileA(updateLink.c_str());
  }
  return outcome;
}

}  // namespace

std::string RunToken() { return "_" + std::to_string(GetCurrentThreadId()); }

std::string TempSetupFolder() {
  if (!g_tempSetupFolderMade) {
    g_tempSetupFolderMade = true;
    g_tempSetupFolder = WindowsTempFolder() + "SETUP_" + std::to_string(ExeDosTimeLow16());
    RemoveTree(g_tempSetupFolder);
    CreateDirectoryA(g_tempSetupFolder.c_str(), nullptr);
  }
  return g_tempSetupFolder;
}

std::string MadeTempSetupFolder() { return g_tempSetupFolderMade ? g_tempSetupFolder : std::string(); }

bool ForcePromptSetting() {
  return ReadRegistryString(kForcePromptKey, "ForcePrompt", "0", RegistryView64()) == "1";
}

bool TempSpaceOk(const std::string& folder, const std::string& packagePath) {
  TGFileInfo info(packagePath);
  return static_cast<double>(info.SpaceRequired(folder)) < DiskFreeBytes(folder) && FolderExists(folder);
}

bool ConfirmTempSpace(const std::string& folder, const TGFileInfo& info) {
  std::string drive;
  if (!folder.empty()) drive = std::string(1, static_cast<char>(toupper(static_cast<unsigned char>(folder[0])))) + ":";
  const double required = static_cast<double>(info.SpaceRequired(folder));
  const double free = DiskFreeBytes(folder);
  std::string text;
  if (info.ShowTempNotice())
    text = GetLangText(info, "s2", "Melvox will extract files to your Temp Drive (<DRIVE>)<P>");
  if (required >= free)
    text = GetLangText(info, "s3", "Limited Free Space on your Temp Drive! (<DRIVE>)<P>");
  if (text.empty()) return true;
  text += GetLangText(info, "s4", "<P>Estimated space required on your Temp drive is: <T>  <SPACE_REQ> MB<P>") +
          GetLangText(info, "s5", "Free space available on your Temp drive is: <T>  <SPACE_AVAIL> MB<P>") +
          GetLangText(info, "s6", "<P>Continue with Setup?<P>");
  text = ReplaceText(text, "<DRIVE>", drive);
  text = ReplaceText(text, "<SPACE_REQ>", FormatMegabytes(required));
  text = ReplaceText(text, "<SPACE_AVAIL>", FormatMegabytes(free));
  return MsgBoxConfirm(0, text, GetLangText(info, "Confirm", "Confirm"), 0, GetLangCharset(info),
                       GetLangText(info, "BtnText", kDefaultBtnText));
}

bool FindRoomierTempDrive() {
  if (!g_roomierRoot.empty()) return true;
  double freeOf[3] = {0, 0, 0};
  const char letters[3] = {'C', 'D', 'E'};
  for (int i = 0; i < 3; ++i) {
    const std::string root = std::string(1, letters[i]) + ":\\";
    if (GetDriveTypeA(root.c_str()) != DRIVE_FIXED) continue;
    const std::string temp = root + "TEMP";
    const bool tempExisted = FolderExists(temp);
    const std::string probe = tempExisted ? temp + "\\TEMP" + std::to_string(RandomBetween(10000, 100000)) : temp;
    CreateDirectoryA(probe.c_str(), nullptr);
    const std::string file = probe + "\\~aa.tmp";
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD done;
      WriteFile(h, "aa", 2, &done, nullptr);
      CloseHandle(h);
    }
    if (FileExists(file)) freeOf[i] = DiskFreeBytes(probe);
    RemoveTree(probe);  // only the probe: an existing TEMP of the root stays
  }
  const char current = static_cast<char>(toupper(static_cast<unsigned char>(WindowsTempFolder()[0])));
  char best = current;
  double bestFree = 0;
  for (int i = 0; i < 3; ++i)
    if (freeOf[i] > bestFree) {
      best = letters[i];
      bestFree = freeOf[i];
    }
  if (best != current) {
    g_roomierRoot = std::string(1, best) + ":\\TEMP";
    if (FolderExists(g_roomierRoot)) g_roomierRoot += "\\TEMP";
  }
  return !g_roomierRoot.empty();
}

std::string AltTempFolder() {
  if (g_altFolder.empty() && !g_roomierRoot.empty()) {
    g_altFolder = g_roomierRoot + "_" + std::to_string(RandomBetween(10000, 100000));
    RemoveTree(g_altFolder);
    // "C:\TEMP\TEMP_123" needs "C:\TEMP" when the root was made for the probe only.
    size_t cut = g_altFolder.find_last_of('\\');
    if (cut > 3) CreateDirectoryA(g_altFolder.substr(0, cut).c_str(), nullptr);
    CreateDirectoryA(g_altFolder.c_str(), nullptr);
  }
  return g_altFolder;
}

void RemoveAltTempFolder() {
  if (g_roomierRoot.empty() || g_altFolder.empty()) return;
  RemoveTree(g_altFolder);
  g_altFolder.clear();
}

bool ExtractAndLaunch(const std::string& tempFolderIn, const std::string& packagePath,
                      const std::string& agentFileName, const std::string& params,
                      bool foregroundOp) {
  bool result = false;
  bool proceed = true;
  std::string tempFolder = tempFolderIn;
  TGFileInfo info(packagePath);
  if (info.ShowActivityBar() && ActivityBar()) ShowWindow(ActivityBar(), SW_SHOW);
  SetStatusText(GetLangText(info, "s1", "Extracting Files..."), GetLangFontName(info), GetLangCharset(info),
                GetLangFontSize(info));
  if (!TempSpaceOk(tempFolder, packagePath) && FindRoomierTempDrive()) tempFolder = AltTempFolder();
  Dbg() << "========= ForegroundOp=" << BoolText(foregroundOp) << " ==========" << '\n';
  if (foregroundOp) proceed = ConfirmTempSpace(tempFolder, info);
  if (proceed) {
    TExtractPrompts prompts;
    prompts.agentFileName = agentFileName;
    prompts.progress = ProgressToBars;
    prompts.diskPrompt = GetLangText(info, "s8", "Please insert <B>DISK #<DISK_NUM></B> and press OK to continue");
    prompts.title = GetLangText(info, "Attention", "Attention");
    prompts.buttons = GetLangText(info, "BtnText", kDefaultBtnText);
    prompts.charset = GetLangCharset(info);
    if (foregroundOp && MainWindow()) {
      ShowWindow(MainWindow(), SW_SHOWNORMAL);
      SetForegroundWindow(MainWindow());
    }
    Delay(1, 1000);
    TExtractResult r = ExtractPackage(packagePath, tempFolder, prompts, ForcePromptSetting());
    Delay(0, 1000);
    const std::string badCrc =
        GetLangText(info, "s7", "Bad CRC!<P>This indicates that your setup file might be corrupted...");
    if (r.damaged) {
      // Nothing of a damaged package may run or stay behind.
      DbgPid() << " Damaged package: " << r.damage << '\n';
      RemoveTree(TrailingBackslash(tempFolder, false));
      MsgBoxError(0, badCrc + "<P><P>" + r.damage, GetLangText(info, "Error", "Error"), GetLangCharset(info),
                  prompts.buttons);
    } else if (!r.checksumOk) {
      MsgBoxError(0, badCrc, GetLangText(info, "Error", "Error"), GetLangCharset(info), prompts.buttons);
    } else if (!r.engineEntry.empty()) {
      result = LaunchEngine(tempFolder, r.engineEntry, params, foregroundOp);
    }
  }
  RemoveAltTempFolder();
  return result;
}

void StartSetup() {
  StopMainTimer();
  const TGFileInfo& self = StartupInfo();
  const std::string agentFile = self.CreateAgentCopy() ? self.AgentExeName() : "";
  if (!self.IsInternetSetup()) {
    std::string packagePath = OwnExeName();
    const std::string spanPath = GetSwitchValue("/SpanDiskFName1=", "");
    if (!spanPath.empty()) packagePath = spanPath;
    const bool silent = HasSwitch("/hide") || self.IsSilent();
    ExtractAndLaunch(TempSetupFolder(), packagePath, agentFile, CommandLineParams(), !silent);
  }
  RemoveTree(TempSetupFolder());
  PostQuitMessage(0);
}
