// The well-known folders of the running system: Windows, system and temporary
// directories, the user's and all users' profile folders, fonts, program files and
// common files. Each shell folder is asked of the shell first and, when the shell cannot
// answer or its answer is no existing directory, built from the older fixed layout, so
// the answer is never empty. Nothing here reports an error; every call looks afresh.
//
// The trailing-backslash flag: false gives the folder without a trailing backslash
// ("C:\" becomes "C:"), true with exactly one.
#pragma once
#include <string>

#include "support/Utils.h"

// The registered owner, or the logged-on user when the registry names none (no value, or
// an empty one as a fresh system has).
std::string OwnerName();

// ---- Plain system folders ----
std::string WindowsDir(bool trailingBackslash);
std::string SystemDir(bool trailingBackslash);
std::string TempDir(bool trailingBackslash);
// The folder of the running executable.
std::string OwnDir(bool trailingBackslash);
// The 16-bit system folder: the system folder without its last "32" when that exists
// (C:\Windows\System32 -> C:\Windows\System), else the Windows folder's "System" when
// that exists, else the system folder. No trailing backslash.
std::string System16Dir();
// "Fonts" of the user's shell-folder key when it exists, else <Windows>\Fonts.
std::string FontsDir();
// Registry folders; empty when the value is missing.
std::string ProgramFilesDir();
std::string CommonFilesDir();
std::string RegStartMenuDir();

// ---- Shell folders ----
enum class TShellFolder {
  UserProfile,           // parent of the user's documents
  DocumentsAndSettings,  // parent of the user profile folders
  AllUsersProfile,       // parent of all users' application data
  UserLocalAppData,
  UserAppData,
  AllUsersAppData,
  UserDocuments,
  AllUsersDocuments,
  UserStartMenu,
  AllUsersStartMenu,
  UserStartPrograms,
  AllUsersStartPrograms,
  UserDesktop,
  AllUsersDesktop,
};
std::string ShellFolder(TShellFolder folder, bool trailingBackslash);

// ---- Portable rules ----
// The folder above the path's last component ("C:\Users\me\Documents" -> "C:\Users\me");
// empty when there is none. A byte 0x5C that ends a double-byte character is no
// separator (see LastBackslash).
std::string ParentFolder(const std::string& path, TLeadByteTest isLead = IsSystemLeadByte);
// The text without its last "32"; unchanged when it holds none.
std::string WithoutLast32(const std::string& path);
