// melvox-engine: the reference setup engine that a package carries as its engine entry.
// The stub extracts it with the other files into its temporary folder and starts it as
//   Engine.exe [user switches] [entry text] /TH_ID=_<thread> /OriginExe="<setup.exe>" [/AutoUpdateProg]
// It reads melvox-install.ini beside itself (see README.md), copies the listed files into
// the target folder, installs the update agent with its saved update description, and
// keeps the contract with the stub: a dialog of class ".SDialog_Class_Name." + run token
// while it works (none in a silent run), the run's atom removed on success, and its exit code.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "language/SLangId.h"
#include "package/InstallKeys.h"
#include "package/UnPack.h"
#include "setup/StubSetup.h"
#include "support/Files.h"
#include "support/Utils.h"
#include "support/Utils_win.h"
#include "support/VnDebug.h"
#include "ui/VnMsgBox.h"

namespace {

// Exit codes (documented in README.md).
enum TEngineExit : int {
  kExitOk = 0,
  kExitNoInstallFile = 10,
  kExitBadTarget = 11,
  kExitCopyFailed = 12,
  kExitAgentFailed = 13,
};

const char kInstallFile[] = "melvox-install.ini";

struct TRun {
  std::string token;        // "_1234" from /TH_ID=
  std::string originExe;    // the setup.exe the user started
  bool silent = false;
  std::string sourceDir;    // the stub's temp folder (the engine's own folder)
  std::string installFile;
  std::string product;
  std::string target;
  HWND dialog = nullptr;
  HWND status = nullptr;
  HWND bar = nullptr;
};

TRun g_run;

// ---- Command line ----

// The value of "/Name=" up to the next " /" (quotes dropped), or empty.
std::string SwitchValue(const std::string& cmd, const std::string& name) {
  std::string lower = LowerCase(cmd), key = LowerCase(name);
  size_t at = lower.find(key);
  if (at == std::string::npos) return "";
  size_t start = at + key.size();
  size_t end = cmd.find(" /", start);
  std::string v = cmd.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::string out;
  for (char c : v)
    if (c != '"') out += c;
  return TrimText(out);
}

bool HasFlag(const std::string& cmd, const std::string& name) {
  std::string lower = " " + LowerCase(cmd) + " ";
  return lower.find(" " + LowerCase(name) + " ") != std::string::npos;
}

// ---- Folders and macros ----

std::string ShellFolder(int csidl) {
  char buf[MAX_PATH] = {};
  if (SHGetFolderPathA(nullptr, csidl, nullptr, 0, buf) != S_OK) return "";
  return buf;
}

std::string WindowsDir() {
  char buf[MAX_PATH] = {};
  GetWindowsDirectoryA(buf, MAX_PATH);
  return buf;
}

std::string SystemDir() {
  char buf[MAX_PATH] = {};
  GetSystemDirectoryA(buf, MAX_PATH);
  return buf;
}

std::string TempDir() {
  char buf[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, buf);
  return StripTrailingBackslash(buf);
}

// Replaces every occurrence of the macro, letter case ignored.
std::string ReplaceMacro(const std::string& text, const std::string& macro, const std::string& value) {
  std::string out;
  std::string lower = LowerCase(text), key = LowerCase(macro);
  size_t pos = 0;
  for (size_t hit; (hit = lower.find(key, pos)) != std::string::npos; pos = hit + key.size())
    out.append(text, pos, hit - pos).append(value);
  out.append(text, pos, std::string::npos);
  return out;
}

// The path macros a vendor writes in TargetDir and the [Original] values.
std::string ExpandPath(std::string text) {
  if (text.find('<') == std::string::npos) return text;
  const std::string origin = StripTrailingBackslash(ExtractFilePath(g_run.originExe));
  const struct { const char* macro; std::string value; } table[] = {
      {"<InstallDir>", g_run.target},
      {"<ProgramFilesDir>", ShellFolder(CSIDL_PROGRAM_FILES)},
      {"<CommonFilesDir>", ShellFolder(CSIDL_PROGRAM_FILES_COMMON)},
      {"<WinDir>", WindowsDir()},
      {"<WinSysDir>", SystemDir()},
      {"<TempDir>", TempDir()},
      {"<UserDir>", ShellFolder(CSIDL_PROFILE)},
      {"<UserAppDataDir>", ShellFolder(CSIDL_APPDATA)},
      {"<UserLocalAppDataDir>", ShellFolder(CSIDL_LOCAL_APPDATA)},
      {"<MyDocumentsDir>", ShellFolder(CSIDL_PERSONAL)},
      {"<UserDesktopDir>", ShellFolder(CSIDL_DESKTOPDIRECTORY)},
      {"<UserStartProgramMenuDir>", ShellFolder(CSIDL_PROGRAMS)},
      {"<AllUsersAppDataDir>", ShellFolder(CSIDL_COMMON_APPDATA)},
      {"<OriginDir>", origin},
      {"<SrcDir>", g_run.sourceDir},
  };
  for (const auto& row : table) text = ReplaceMacro(text, row.macro, row.value);
  return text;
}

// ---- Files ----

bool MakeFolders(const std::string& folder) {
  if (folder.empty()) return false;
  for (size_t i = 3; i < folder.size(); ++i)
    if (folder[i] == '\\' && !IsFolder(folder.substr(0, i)))
      CreateDirectoryA(folder.substr(0, i).c_str(), nullptr);
  return CreateDirectoryA(folder.c_str(), nullptr) || IsFolder(folder);
}

// A target must be an absolute local or UNC path after expansion.
bool IsAbsolutePath(const std::string& p) {
  return (p.size() >= 3 && isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && p[2] == '\\') ||
         (p.size() > 2 && p[0] == '\\' && p[1] == '\\');
}

// ---- The dialog ----

void Pump() {
  // A silent run has no window; looking for messages would start the display driver.
  if (!g_run.dialog) return;
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

LRESULT CALLBACK DialogProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CLOSE) return 0;  // the install runs to its end
  return DefWindowProcA(w, msg, wp, lp);
}

void OpenDialog(int fileCount) {
  // Nobody sees a silent run's dialog, and the stub waits for it only to let a shown one
  // finish; without it the engine never starts the display driver, which costs a hidden
  // run more than its files do (about 60 ms a process under Wine).
  if (g_run.silent) return;
  const std::string cls = kEngineDialogClass + g_run.token;
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DialogProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = cls.c_str();
  wc.hIcon = LoadIconA(wc.hInstance, "MainIcon");
  RegisterClassA(&wc);
  LoadCommonControls(ICC_PROGRESS_CLASS);
  const int w = 420, h = 130;
  const POINT at = CenterInWorkArea(w, h);
  g_run.dialog = CreateWindowExA(0, cls.c_str(), (g_run.product + " - Installing").c_str(),
                                 WS_CAPTION | WS_SYSMENU | WS_POPUP, at.x, at.y, w, h, nullptr,
                                 nullptr, wc.hInstance, nullptr);
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  g_run.status = CreateWindowExA(0, "Static", ("Installing " + g_run.product + "...").c_str(),
                                 WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_PATHELLIPSIS, 14, 14,
                                 w - 40, 20, g_run.dialog, nullptr, wc.hInstance, nullptr);
  g_run.bar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 14, 44, w - 40, 20,
                              g_run.dialog, nullptr, wc.hInstance, nullptr);
  SendMessageA(g_run.status, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  SendMessageA(g_run.bar, PBM_SETRANGE32, 0, fileCount > 0 ? fileCount : 1);
  SendMessageA(g_run.bar, PBM_SETSTEP, 1, 0);
  if (!g_run.silent) {
    ShowWindow(g_run.dialog, SW_SHOWNORMAL);
    SetForegroundWindow(g_run.dialog);
  }
  UpdateWindow(g_run.dialog);
  Pump();
}

void SetStatus(const std::string& text) {
  if (g_run.status) SetWindowTextA(g_run.status, text.c_str());
  Pump();
}

void StepBar() {
  if (g_run.bar) SendMessageA(g_run.bar, PBM_STEPIT, 0, 0);
  Pump();
}

int Fail(int code, const std::string& text) {
  DbgPid() << " melvox-engine: exit " << code << ": " << text << '\n';
  if (!g_run.silent) MsgBoxError(0, text, g_run.product.empty() ? "Setup" : g_run.product + " Setup");
  return code;
}

// ---- The saved update description ----

// A key of [Original] goes to its section of the saved update description; "Section.Key"
// names any other section.
std::string SectionOfOriginalKey(std::string& key) {
  size_t dot = key.find('.');
  if (dot != std::string::npos && dot > 0) {
    std::string section = key.substr(0, dot);
    key = key.substr(dot + 1);
    return section;
  }
  if (const TSavedKey* known = FindSavedKey(key)) return known->section;
  // Agent texts: "s" followed by digits.
  if (key.size() > 1 && (key[0] == 's' || key[0] == 'S') &&
      key.find_first_not_of("0123456789", 1) == std::string::npos)
    return "AutoUpdate";
  return "OriginalSetup";
}

// Key=value lines of one section, in file order.
std::vector<std::pair<std::string, std::string>> SectionLines(const std::string& file,
                                                              const std::string& section) {
  std::vector<char> buf(65536);
  DWORD n = GetPrivateProfileSectionA(section.c_str(), buf.data(), static_cast<DWORD>(buf.size()),
                                      file.c_str());
  std::vector<std::pair<std::string, std::string>> out;
  for (DWORD i = 0; i < n;) {
    std::string line(&buf[i]);
    i += static_cast<DWORD>(line.size()) + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    out.emplace_back(TrimText(line.substr(0, eq)), line.substr(eq + 1));
  }
  return out;
}

// "Original.German" when the install file has that section and the user's language is
// German (chosen as the stub chooses its language section), else empty.
std::string LanguageOriginalSection() {
  const std::string want = LangNameOfId(PrimaryLangIdOfLocale(static_cast<uint32_t>(GetThreadLocale())));
  std::vector<char> names(65536);
  const DWORD n = GetPrivateProfileSectionNamesA(names.data(), static_cast<DWORD>(names.size()),
                                                 g_run.installFile.c_str());
  for (DWORD i = 0; i < n && !want.empty();) {
    const std::string name(&names[i]);
    i += static_cast<DWORD>(name.size()) + 1;
    if (name.size() > 9 && SameText(name.substr(0, 9), "Original.") && SameText(TrimText(name.substr(9)), want))
      return name;
  }
  return "";
}

bool WriteSavedDescription(const std::string& path) {
  // What the agent learnt stays over an update: the highest serial of a signed description
  // it accepted (forgotten, an older signed description of this version could be
  // replayed) and its spreading seed.
  const char* kept[] = {"AcceptedSerial", "ProbeSpreadSeed"};
  std::vector<std::pair<std::string, std::string>> keep;
  for (const char* key : kept) {
    const std::string value = ReadIniString(path, "OriginalSetup", key, "");
    if (!value.empty()) keep.emplace_back(key, value);
  }
  DeleteFileA(path.c_str());  // a reinstall starts from the package's values
  bool ok = true;
  for (const auto& [key, value] : keep)
    ok &= WritePrivateProfileStringA("OriginalSetup", key.c_str(), value.c_str(), path.c_str()) != FALSE;
  // [Original], then the agent's texts in the user's language over its English ones.
  const std::string language = LanguageOriginalSection();
  for (const std::string& source : {std::string("Original"), language}) {
    if (source.empty()) continue;
    if (source != "Original") DbgPid() << " melvox-engine: agent texts of [" << source << "]\n";
    for (auto& [rawKey, value] : SectionLines(g_run.installFile, source)) {
      std::string key = rawKey;
      std::string section = SectionOfOriginalKey(key);
      ok &= WritePrivateProfileStringA(section.c_str(), key.c_str(), ExpandPath(value).c_str(),
                                       path.c_str()) != FALSE;
    }
  }
  // What the agent needs whatever the vendor wrote: where the product went, and its name.
  if (ReadIniString(path, "Directories", "TargetDir", "").empty())
    ok &= WritePrivateProfileStringA("Directories", "TargetDir", g_run.target.c_str(), path.c_str()) != FALSE;
  if (ReadIniString(path, "OriginalSetup", "ProgramName", "").empty())
    ok &= WritePrivateProfileStringA("OriginalSetup", "ProgramName", g_run.product.c_str(), path.c_str()) != FALSE;
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());  // flush
  return ok;
}

// The saved description's name: the key, else the package's own settings (the setup
// the user started names the update description), else the product name.
std::string OriginalFileName() {
  std::string name = ReadIniString(g_run.installFile, "Install", "OriginalFile", "");
  if (name.empty() && !g_run.originExe.empty()) {
    TGFileInfo origin(g_run.originExe);
    if (!origin.InfoFileName().empty()) name = origin.OriginalFileName();
  }
  if (name.empty()) name = g_run.product + ".original";
  return name;
}

// The [Files] list of an install file.
std::vector<std::string> FileList(const std::string& installFile) {
  std::vector<std::string> out;
  // Held to a count no product reaches: a damaged list must not keep the engine reading.
  const int count = static_cast<int>(std::min<int64_t>(ReadIniInteger(installFile, "Files", "Count", 0), 100000));
  for (int i = 1; i <= count; ++i) out.push_back(ReadIniString(installFile, "Files", "File" + std::to_string(i), ""));
  return out;
}

// An update removes what the version before it installed and this one no longer carries
// (a version without docs\ leaves no docs\ behind); the folders they emptied go too.
// The list comes from the install file that version kept in the target; a file the user
// made is in no list and stays, and so does a folder that still holds anything.
void RemoveObsoleteFiles(std::vector<std::string> current, const std::string& agent) {
  const std::string kept = g_run.target + "\\" + kInstalledListName;
  if (!IsFile(kept)) return;
  current.push_back(agent);
  const std::vector<std::string> obsolete = ObsoleteFiles(FileList(kept), current);
  for (const std::string& name : obsolete) {
    const std::string rel = NormalizeEntryName(name);
    const std::string path = g_run.target + "\\" + rel;
    const DWORD a = GetFileAttributesA(path.c_str());
    if (!IsSafeEntryName(name) || !PlainFoldersOnPath(g_run.target, rel) || a == INVALID_FILE_ATTRIBUTES ||
        (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
      continue;
    if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
    const bool removed = DeleteFileA(path.c_str()) != FALSE;
    DbgPid() << " melvox-engine: " << (removed ? "removed" : "could not remove") << " the earlier version's " << rel
             << (removed ? "" : " - " + LastErrorText()) << '\n';
  }
  for (const std::string& folder : FoldersOfObsoleteFiles(obsolete)) {
    const std::string rel = NormalizeEntryName(folder);
    if (!IsSafeEntryName(folder) || !PlainFoldersOnPath(g_run.target, rel + "\\")) continue;
    if (RemoveDirectoryA((g_run.target + "\\" + rel).c_str()))  // only an empty one goes
      DbgPid() << " melvox-engine: removed the emptied folder " << rel << '\n';
  }
}

int Install() {
  if (GetFileAttributesA(g_run.installFile.c_str()) == INVALID_FILE_ATTRIBUTES)
    return Fail(kExitNoInstallFile, "<B>Setup cannot start.</B><P>The install file " + g_run.installFile +
                                        " is missing from the setup package.");
  g_run.product = ReadIniString(g_run.installFile, "Install", "ProductName", "Product");
  const int count = static_cast<int>(ReadIniInteger(g_run.installFile, "Files", "Count", 0));
  OpenDialog(count + 1);

  g_run.target = StripTrailingBackslash(ExpandPath(
      ReadIniString(g_run.installFile, "Install", "TargetDir", "<ProgramFilesDir>\\" + g_run.product)));
  if (!IsAbsolutePath(g_run.target) || !MakeFolders(g_run.target))
    return Fail(kExitBadTarget, "<B>Setup cannot create the folder</B><P>" + g_run.target + "<P><P>" +
                                    LastErrorText());
  DbgPid() << " melvox-engine: installing " << g_run.product << " into " << g_run.target
           << (g_run.silent ? " (hidden)" : "") << '\n';

  const std::vector<std::string> files = FileList(g_run.installFile);
  for (const std::string& name : files) {
    if (!IsSafeEntryName(name))
      return Fail(kExitCopyFailed, "<B>Setup refused a file name</B><P>" + name);
    const std::string rel = NormalizeEntryName(name);
    const std::string from = g_run.sourceDir + "\\" + rel;
    const std::string to = g_run.target + "\\" + rel;
    SetStatus("Installing " + rel);
    MakeFolders(StripTrailingBackslash(ExtractFilePath(to)));
    // CopyFile keeps the file's date, which the stub set from the package.
    if (!CopyFileA(from.c_str(), to.c_str(), FALSE))
      return Fail(kExitCopyFailed, "<B>Setup could not install a file</B><P>" + to + "<P><P>" + LastErrorText());
    StepBar();
  }

  const std::string agent = ReadIniString(g_run.installFile, "Install", "Agent", "");
  if (!agent.empty()) {
    if (!IsSafeEntryName(agent)) return Fail(kExitAgentFailed, "<B>Setup refused the agent name</B><P>" + agent);
    const std::string to = g_run.target + "\\" + ExtractFileName(agent);
    SetStatus("Installing the update agent");
    if (!CopyFileA((g_run.sourceDir + "\\" + agent).c_str(), to.c_str(), FALSE))
      return Fail(kExitAgentFailed, "<B>Setup could not install the update agent</B><P>" + to + "<P><P>" +
                                        LastErrorText());
    const std::string original = g_run.target + "\\" + OriginalFileName();
    if (!WriteSavedDescription(original))
      return Fail(kExitAgentFailed, "<B>Setup could not write</B><P>" + original);
    DbgPid() << " melvox-engine: agent " << to << ", " << original << '\n';
  }
  RemoveObsoleteFiles(files, agent);
  // This version's list, for the update after it.
  const std::string kept = g_run.target + "\\" + kInstalledListName;
  // Without it the next update only cannot tidy up: the product itself is installed.
  if (!CopyFileA(g_run.installFile.c_str(), kept.c_str(), FALSE))
    DbgPid() << " melvox-engine: could not keep the file list " << kept << " - " << LastErrorText() << '\n';
  StepBar();
  SetStatus(g_run.product + " is installed.");
  return kExitOk;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RestrictDllSearch(false);
  const std::string cmd = GetCommandLineA();
  DbgPid() << " melvox-engine: " << cmd << '\n';
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  g_run.sourceDir = StripTrailingBackslash(ExtractFilePath(self));
  g_run.installFile = g_run.sourceDir + "\\" + kInstallFile;
  g_run.token = SwitchValue(cmd, "/TH_ID=");
  g_run.originExe = SwitchValue(cmd, "/OriginExe=");
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  GetStartupInfoA(&si);
  g_run.silent = HasFlag(cmd, "/S") || HasFlag(cmd, "/hide") ||
                 ((si.dwFlags & STARTF_USESHOWWINDOW) && si.wShowWindow == SW_HIDE);
  // A silent run makes no window and shows no box: nothing in it loads the theme library.
  if (!g_run.silent) PreloadThemeLibrary();

  const int code = Install();
  if (code == kExitOk) {
    // Success: the run's atom goes, which tells the stub (and the agent) that it worked.
    ATOM atom = GlobalFindAtomA((kEngineAtomPrefix + g_run.token).c_str());
    if (atom && !g_run.token.empty()) GlobalDeleteAtom(atom);
    if (!g_run.silent) Sleep(400);  // let the finished dialog be seen
  }
  if (g_run.dialog) DestroyWindow(g_run.dialog);
  DbgPid() << " melvox-engine: exit code " << code << '\n';
  return code;
}
