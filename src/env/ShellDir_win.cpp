/*
 * Finds the locations of Windows folders: the Windows, system and temp folders, the program's own
 * folder, the fonts and program-files folders, and the shell's per-user and all-users folders. The
 * shell is asked first, through functions bound by name from system libraries at run time. When a
 * function is absent or its folder does not exist, the answer falls back to a path built under the
 * profile or the Windows folder. Buffer-filling system calls go through one helper that rejects
 * truncated answers, and registry-based folders read one string value. A flag passed on to
 * TrailingBackslash lets callers choose whether a trailing backslash is kept.
 */
#include <windows.h>

#include "env/ShellDir.h"
#include "support/Files.h"
#include "support/Utils.h"

namespace {

// Buffer length for the system-folder calls; SystemFolder treats any answer of this length or more
// as truncated and returns empty.
constexpr DWORD kFolderBuffer = 261;
// Buffer for the shell queries; BufferText stops at this size even when no terminating zero was
// written.
constexpr size_t kShellBuffer = 1025;
// The hive is written into the key path as text; FontsDir and RegStartMenuDir read values under it
// through RegistryFolder.
constexpr char kShellFoldersKey[] =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
// Source of ProgramFilesDir and CommonFilesDir.
constexpr char kCurrentVersionKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// Both libraries are bound by name when a query runs, so a system without one gives empty answers
// instead of failing to load.
constexpr char kShell32[] = "shell32.dll";
constexpr char kShFolder[] = "SHFolder.dll";

// The shell's folder identifiers; 0x8000 asks the shell to create a missing folder.
constexpr int kCreate = 0x8000;
// QueryFolderPath callers add kCreate to these identifiers; QuerySpecialFolderPath callers pass
// them bare.
constexpr int kCsidlPrograms = 2, kCsidlStartMenu = 11, kCsidlDesktopDirectory = 16;
constexpr int kCsidlCommonStartMenu = 22, kCsidlCommonPrograms = 23;
constexpr int kCsidlCommonDesktopDirectory = 25, kCsidlAppData = 26, kCsidlLocalAppData = 28;
constexpr int kCsidlPersonal = 5, kCsidlCommonAppData = 35, kCsidlCommonDocuments = 46;

// The text of a buffer up to its first zero.
std::string BufferText(const char* buf, size_t size) { return std::string(buf, strnlen(buf, size)); }

// SHGetFolderPathA (current path, no token); empty when the library or the function is
// missing or the shell has no answer.
std::string QueryFolderPath(int id) {
  using Fn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPSTR);
  // The bound address is cast to the expected signature; a null result means the library or export
  // is missing.
  auto fn = reinterpret_cast<Fn>(BindSystemFunction(kShFolder, "SHGetFolderPathA"));
  if (!fn) return {};
  char buf[kShellBuffer] = {};
  // Only a result of exactly zero counts as an answer; any other result, including nonzero success
  // codes, gives empty.
  return fn(nullptr, id, nullptr, 0, buf) == 0 ? BufferText(buf, sizeof buf) : std::string();
}

// SHGetSpecialFolderPathA without creating the folder.
std::string QuerySpecialFolderPath(int id) {
  using Fn = BOOL(WINAPI*)(HWND, LPSTR, int, BOOL);
  // Bound from shell32 rather than SHFolder, so the two query paths can fail independently.
  auto fn = reinterpret_cast<Fn>(BindSystemFunction(kShell32, "SHGetSpecialFolderPathA"));
  if (!fn) return {};
  char buf[kShellBuffer] = {};
  // FALSE asks the shell not to create the folder, so a missing start-menu or desktop folder
  // yields empty here and the caller's fallback is used.
  return fn(nullptr, buf, id, FALSE) ? BufferText(buf, sizeof buf) : std::string();
}

// The shell's answer when it names an existing directory, else empty.
std::string ExistingOrEmpty(const std::string& path) { return IsFolder(path) ? path : std::string(); }

// Where profiles lay on the oldest systems: <Windows>\Profiles\<owner>, else the
// Windows folder itself.
std::string ProfileFallback(bool trailingBackslash) {
  // WindowsDir(true) supplies the separator so "Profiles\\" joins directly.
  const std::string p = WindowsDir(true) + "Profiles\\" + OwnerName();
  // The profile path is tried without forcing a backslash, then the caller's choice is applied to
  // whichever path won.
  return TrailingBackslash(IsFolder(p) ? p : WindowsDir(false), trailingBackslash);
}

// The first of the two folders that exists, else the second unchecked.
std::string FirstExisting(const std::string& a, const std::string& b) {
  // b is returned without any check, so callers' fallback paths may not exist.
  return IsFolder(a) ? a : b;
}

// A folder under the user profile, or under all users' profile when the user's is missing.
std::string UnderUserOrAllUsers(const std::string& rest) {
  // Both candidates come back with a trailing backslash so rest appends directly. The profile
  // lookups resolve through FolderOf cases that do not call back here.
  return FirstExisting(ShellFolder(TShellFolder::UserProfile, true) + rest,
                       ShellFolder(TShellFolder::AllUsersProfile, true) + rest);
}

// The all-users path is built without checking that it exists.
std::string UnderAllUsers(const std::string& rest) {
  return ShellFolder(TShellFolder::AllUsersProfile, true) + rest;
}

// Profile cases derive the profile from a known folder one or two levels below it; every other
// case prefers the shell's answer and falls back to a built path.
std::string FolderOf(TShellFolder folder) {
  switch (folder) {
    case TShellFolder::UserProfile: {
      // The Documents folder is asked for with kCreate, and an answer that is not an existing
      // folder becomes empty.
      const std::string docs = ExistingOrEmpty(QueryFolderPath(kCsidlPersonal | kCreate));
      // An empty answer stays empty so IsFolder fails and the profile fallback is used; otherwise
      // ParentFolder gives the folder holding Documents.
      const std::string hit = docs.empty() ? docs : ParentFolder(docs);
      return IsFolder(hit) ? hit : ProfileFallback(false);
    }
    case TShellFolder::DocumentsAndSettings: {
      const std::string docs = ExistingOrEmpty(QueryFolderPath(kCsidlPersonal | kCreate));
      std::string hit = docs.empty() ? docs : ParentFolder(docs);
      // A second ParentFolder step runs only when the first one exists; if the result then is not
      // a folder, the profile fallback applies.
      if (IsFolder(hit)) hit = ParentFolder(hit);
      return IsFolder(hit) ? hit : ProfileFallback(false);
    }
    case TShellFolder::AllUsersProfile: {
      // The profile of all users is taken as the folder above the common application-data folder.
      // It falls back to the Windows folder without a backslash.
      const std::string data = ExistingOrEmpty(QueryFolderPath(kCsidlCommonAppData | kCreate));
      const std::string hit = data.empty() ? data : ParentFolder(data);
      return IsFolder(hit) ? hit : WindowsDir(false);
    }
    // The local and roaming cases share the same fallback, "Application Data" under the profile
    // fallback, when the shell has no existing folder.
    case TShellFolder::UserLocalAppData:
      return FirstExisting(QueryFolderPath(kCsidlLocalAppData | kCreate),
                           ProfileFallback(true) + "Application Data");
    case TShellFolder::UserAppData:
      return FirstExisting(QueryFolderPath(kCsidlAppData | kCreate),
                           ProfileFallback(true) + "Application Data");
    case TShellFolder::AllUsersAppData:
      // The fallback is built under the Windows folder itself, not under a profile.
      return FirstExisting(QueryFolderPath(kCsidlCommonAppData | kCreate),
                           WindowsDir(true) + "Application Data");
    case TShellFolder::UserDocuments:
      return FirstExisting(QueryFolderPath(kCsidlPersonal | kCreate),
                           ProfileFallback(true) + "My Documents");
    case TShellFolder::AllUsersDocuments:
      return FirstExisting(QueryFolderPath(kCsidlCommonDocuments | kCreate),
                           WindowsDir(true) + "Documents");
    case TShellFolder::UserStartMenu:
      // The start-menu, programs and desktop cases use the non-creating query. User cases fall
      // back to the user profile, then the all-users profile; all-users cases fall back only to
      // the all-users path, which is not checked.
      return FirstExisting(QuerySpecialFolderPath(kCsidlStartMenu), UnderUserOrAllUsers("Start Menu"));
    case TShellFolder::AllUsersStartMenu:
      return FirstExisting(QuerySpecialFolderPath(kCsidlCommonStartMenu), UnderAllUsers("Start Menu"));
    case TShellFolder::UserStartPrograms:
      return FirstExisting(QuerySpecialFolderPath(kCsidlPrograms),
                           UnderUserOrAllUsers("Start Menu\\Programs"));
    case TShellFolder::AllUsersStartPrograms:
      return FirstExisting(QuerySpecialFolderPath(kCsidlCommonPrograms),
                           UnderAllUsers("Start Menu\\Programs"));
    case TShellFolder::UserDesktop:
      return FirstExisting(QuerySpecialFolderPath(kCsidlDesktopDirectory), UnderUserOrAllUsers("Desktop"));
    case TShellFolder::AllUsersDesktop:
      return FirstExisting(QuerySpecialFolderPath(kCsidlCommonDesktopDirectory),
                           UnderAllUsers("Desktop"));
  }
  // Reached only for a value that none of the cases above names; the result is empty.
  return {};
}

using FolderCall = UINT(WINAPI*)(LPSTR, UINT);

// Each call returns the length written without the terminator, 0 on failure, or the size needed
// when the buffer is too small. Only 0 < n < kFolderBuffer is accepted, so an answer of 300 gives
// empty rather than a cut path.
std::string SystemFolder(FolderCall call, bool trailingBackslash) {
  char buf[kFolderBuffer] = {};
  const UINT n = call(buf, kFolderBuffer);
  return TrailingBackslash(n > 0 && n < kFolderBuffer ? std::string(buf, n) : std::string(),
                           trailingBackslash);
}

// GetTempPathA takes the size first, so its arguments are swapped to fit the FolderCall shape used
// by SystemFolder.
UINT WINAPI TempPathCall(LPSTR buf, UINT size) { return GetTempPathA(size, buf); }

std::string RegistryFolder(const char* key, const char* value) {
  // A missing value reads as the empty default, and any trailing backslash is removed.
  return TrailingBackslash(ReadRegistryString(key, value, ""), false);
}

}  // namespace

std::string OwnerName() {
  // The registered owner is preferred; the logged-on user name is used only when that is empty.
  const std::string owner = GetRegisteredOwner();
  return owner.empty() ? GetLoggedUserName() : owner;
}

std::string WindowsDir(bool trailingBackslash) {
  return SystemFolder(GetWindowsDirectoryA, trailingBackslash);
}

std::string SystemDir(bool trailingBackslash) {
  return SystemFolder(GetSystemDirectoryA, trailingBackslash);
}

std::string TempDir(bool trailingBackslash) { return SystemFolder(TempPathCall, trailingBackslash); }

std::string OwnDir(bool trailingBackslash) {
  // The folder part of the running executable's own path.
  return TrailingBackslash(ExtractFilePath(OwnExeName()), trailingBackslash);
}

std::string System16Dir() {
  const std::string system = SystemDir(false);
  // "32" is searched anywhere in the path, not only at its end.
  if (system.find("32") != std::string::npos) {
    const std::string old = WithoutLast32(system);
    // The path WithoutLast32 derives is used only if it exists; next comes <Windows>\System, and
    // last the system folder itself.
    if (IsFolder(old)) return old;
  }
  const std::string windowsSystem = WindowsDir(true) + "System";
  return IsFolder(windowsSystem) ? windowsSystem : system;
}

std::string FontsDir() {
  const std::string fonts = RegistryFolder(kShellFoldersKey, "Fonts");
  // A registry value that is missing or not an existing folder gives <Windows>\Fonts, which is not
  // checked.
  return IsFolder(fonts) ? fonts : WindowsDir(true) + "Fonts";
}

// These three read the registry directly: no existence check and no fallback, so a missing value
// gives empty.
std::string ProgramFilesDir() { return RegistryFolder(kCurrentVersionKey, "ProgramFilesDir"); }
std::string CommonFilesDir() { return RegistryFolder(kCurrentVersionKey, "CommonFilesDir"); }
std::string RegStartMenuDir() { return RegistryFolder(kShellFoldersKey, "Start Menu"); }

std::string ShellFolder(TShellFolder folder, bool trailingBackslash) {
  // The backslash choice is applied to whatever FolderOf answered, including an empty answer.
  return TrailingBackslash(FolderOf(folder), trailingBackslash);
}

