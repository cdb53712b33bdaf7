// Path and value macros: "<InstallDir>\app.exe", "<TempDir>", "<Date=6>" ... replaced by
// values of the running system, the command line, the registry and a process-wide
// expansion context. Macro names match without regard to letter case; every replacement
// replaces all occurrences left to right and never rescans what it inserted, but a later
// step sees what an earlier one inserted. Unknown macros stay in the text; a value that
// cannot be had expands to empty text.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "support/Utils.h"

// ---- The expansion context (process-wide; every field starts empty or 0) ----
// The product's three install folders: "<InstallDir>" / "<Application Folder>",
// "<InstallCommonDir>" / "<Common Folder>", "<InstallAuxDir>" / "<Auxiliary Folder>".
void SetInstallFolders(const std::string& install, const std::string& common,
                       const std::string& auxiliary);
std::string InstallFolder();
std::string CommonFolder();
std::string AuxiliaryFolder();
// Inputs only an installation host supplies; this program leaves them unset, so their
// macros give their defaults ("0", empty text).
void SetLastExitCode(int32_t code);                   // "<LastExecutableExitCode>"
void SetRequiredFreeSpace(double bytes);              // "<ReqFreeDiskSpaceMB>"
using TValueProvider = std::string (*)(void* context, const std::string& valueName);
void SetValueProvider(TValueProvider provider, void* context);  // "<ProjectName>" ...
// The provider's text for a value name; empty without a provider.
std::string ProvidedValue(const std::string& valueName);
// Extra macros: a delimited list of "<Name>=value" entries ("|<Product>=Demo|").
void SetUserMacroTable(const std::string& table);
// Candidates for "<ServiceDir>": a delimited list of paths.
void SetServiceDirList(const std::string& list);
// The running program's switch lookup ("/OriginExe" and its value); installed by the
// entry, which owns the command line. Without one the switch counts as absent.
using TSwitchLookup = std::string (*)(const std::string& name, const std::string& def);
void SetMacroSwitchLookup(TSwitchLookup lookup);
TSwitchLookup MacroSwitchLookup();

// ---- Windows ----
// The "/OriginExe" value, else the running executable's path; a value found is kept.
std::string OriginExe();
// Its folder without a trailing backslash, else the running executable's folder.
std::string OriginDir();
// Expands the text. suffix: appended to a folder value when more path follows the macro
// (the agent passes "\"). resolveDots: turn relative parts ("..\") into a full path.
// userTable: expand the user macro table first. folders: run the folder macros and then
// collapse doubled backslashes.
std::string ExpandMacros(const std::string& text, const std::string& suffix, bool resolveDots,
                         bool userTable, bool folders);

// ---- The rules over given values (portable) ----
enum class TMacroValue {
  LoggedUserName, UserName, CompanyName, ComputerName, CurrentDomainName,
  WindowsDir, SystemDir, System16Dir,
  StartMenuDir, ProgramFilesDir, CommonFilesDir, FontDir, SrcDir, OriginDir, TempDir,
  UserDir, UserAppDataDir, UserLocalAppDataDir, MyDocumentsDir, UserStartMenuDir,
  UserStartProgramMenuDir, UserDesktopDir, DocumentsAndSettingsDir, AllUsersDir,
  AllUsersAppDataDir, AllUsersDocumentsDir, AllUsersStartMenuDir,
  AllUsersStartProgramMenuDir, AllUsersDesktopDir,
};

// How "<Date=" codes write a date: the user's separators and full month names.
struct TDateFormat {
  char dateSep = '/';
  char timeSep = ':';
  std::string monthNames[12];
};

// Where the expansion takes its values. Each is asked only when the text holds its macro.
struct TMacroSources {
  std::function<std::string(TMacroValue)> value;                 // system values, folders
  std::function<std::string(const std::string&)> hostValue;      // by value name
  std::function<std::string(const std::string&)> fullPath;       // dot resolution
  std::function<bool(unsigned char)> leadByte;                   // double-byte lead bytes
  TDateTime now{};
  TDateFormat dateFormat;
};

// ExpandMacros over given sources and the process-wide context.
std::string ExpandMacrosWith(const std::string& text, const std::string& suffix, bool resolveDots,
                             bool userTable, bool folders, const TMacroSources& sources);

// Every occurrence of the macro (case ignored) by the value.
std::string ReplaceMacro(const std::string& text, const std::string& macro, const std::string& value);
// A folder macro: the suffix follows the value unless the macro's first occurrence ends the
// text, is followed by a blank, or ends an item of a list delimited by the text's first
// and last character.
std::string ReplaceFolderMacro(const std::string& text, const std::string& macro,
                               const std::string& value, const std::string& suffix);
// The first "<Date=" macro by the date text of its code; unknown codes stay.
std::string ExpandDateMacro(const std::string& text, const TDateTime& now, const TDateFormat& format);
// Every "<...>" token found in the user table by its value.
std::string ExpandUserTableTokens(const std::string& text, const std::string& table);
// One doubled backslash of each pair removed, apart from the text's first character (a
// network path keeps its leading pair) and a pair that opens a list item.
std::string CollapseBackslashes(const std::string& text,
                                const std::function<bool(unsigned char)>& leadByte = nullptr);
// Relative parts resolved to full paths: the whole text, or each item of a "," or "|" list.
std::string ResolveDots(const std::string& text,
                        const std::function<std::string(const std::string&)>& fullPath);
// The number of required megabytes as "<ReqFreeDiskSpaceMB>" writes it: rounded, no decimals.
std::string MegabytesText(double bytes);
