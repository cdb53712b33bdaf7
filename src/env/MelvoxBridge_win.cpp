/*
 * Supplies the Windows side of macro expansion. It gathers live system values, folder lookups,
 * full-path resolution, the double-byte lead-byte test, the current time and the user's locale
 * date format into a TMacroSources, and hands that with the caller's options to ExpandMacrosWith.
 * It also resolves the origin executable and its folder from the "/OriginExe" switch. It keeps
 * what the switch gave in two file-level strings, so later calls skip the lookup.
 */
#include <windows.h>

#include "env/MelvoxBridge.h"
#include "env/ShellDir.h"
#include "support/Utils.h"
#include "support/VnDebug.h"

namespace {

// Stays empty until a lookup returns non-empty text; while empty, OriginExe falls back on
// OwnExeName without storing it, so a lookup installed later is still asked.
std::string g_originExe;  // kept once found
std::string g_originDir;

// GetFullPathNameA returns the text length on success, the needed size when the buffer is too
// small, and 0 on failure. Both failure cases give back the path unchanged.
std::string FullPath(const std::string& path) {
  char buf[MAX_PATH * 4];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : path;
}

// The count GetLocaleInfoA returns includes the terminating null, so n - 1 bytes are the text. A
// count of 0 (failure) or 1 (empty value) gives empty text.
std::string LocaleText(LCTYPE what) {
  char buf[128] = {};
  const int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, what, buf, sizeof buf);
  return n > 1 ? std::string(buf, n - 1) : std::string();
}

// Keeps the '/' default when the locale gives no date separator, and uses only the separator's
// first character. LOCALE_SMONTHNAME1 + i relies on the twelve month-name constants being
// consecutive: i = 0 is January, i = 11 is December.
TDateFormat UserDateFormat() {
  TDateFormat f;
  const std::string dateSep = LocaleText(LOCALE_SDATE);
  if (!dateSep.empty()) f.dateSep = dateSep[0];
  f.timeSep = UserTimeSeparator();
  for (int i = 0; i < 12; ++i) f.monthNames[i] = LocaleText(LOCALE_SMONTHNAME1 + i);
  return f;
}

// Every folder is asked without a trailing backslash. The macro code adds the suffix itself when
// more path follows.
std::string SystemValue(TMacroValue v) {
  switch (v) {
    case TMacroValue::LoggedUserName: return GetLoggedUserName();
    case TMacroValue::UserName: return OwnerName();
    case TMacroValue::CompanyName: return GetRegisteredOrganization();
    case TMacroValue::ComputerName: return GetComputerNameText();
    case TMacroValue::CurrentDomainName: return GetCurrentDomainName();
    case TMacroValue::WindowsDir: return WindowsDir(false);
    case TMacroValue::SystemDir: return SystemDir(false);
    case TMacroValue::System16Dir: return System16Dir();
    case TMacroValue::StartMenuDir: return RegStartMenuDir();
    case TMacroValue::ProgramFilesDir: return ProgramFilesDir();
    case TMacroValue::CommonFilesDir: return CommonFilesDir();
    case TMacroValue::FontDir: return FontsDir();
    case TMacroValue::SrcDir: return OwnDir(false);
    case TMacroValue::OriginDir: return OriginDir();
    case TMacroValue::TempDir: return TempDir(false);
    case TMacroValue::UserDir: return ShellFolder(TShellFolder::UserProfile, false);
    case TMacroValue::UserAppDataDir: return ShellFolder(TShellFolder::UserAppData, false);
    case TMacroValue::UserLocalAppDataDir: return ShellFolder(TShellFolder::UserLocalAppData, false);
    case TMacroValue::MyDocumentsDir: return ShellFolder(TShellFolder::UserDocuments, false);
    case TMacroValue::UserStartMenuDir: return ShellFolder(TShellFolder::UserStartMenu, false);
    case TMacroValue::UserStartProgramMenuDir:
      return ShellFolder(TShellFolder::UserStartPrograms, false);
    case TMacroValue::UserDesktopDir: return ShellFolder(TShellFolder::UserDesktop, false);
    case TMacroValue::DocumentsAndSettingsDir:
      return ShellFolder(TShellFolder::DocumentsAndSettings, false);
    case TMacroValue::AllUsersDir: return ShellFolder(TShellFolder::AllUsersProfile, false);
    case TMacroValue::AllUsersAppDataDir: return ShellFolder(TShellFolder::AllUsersAppData, false);
    case TMacroValue::AllUsersDocumentsDir:
      return ShellFolder(TShellFolder::AllUsersDocuments, false);
    case TMacroValue::AllUsersStartMenuDir:
      return ShellFolder(TShellFolder::AllUsersStartMenu, false);
    case TMacroValue::AllUsersStartProgramMenuDir:
      return ShellFolder(TShellFolder::AllUsersStartPrograms, false);
    case TMacroValue::AllUsersDesktopDir: return ShellFolder(TShellFolder::AllUsersDesktop, false);
  }
  // Reached only for a value outside the enumeration, which expands to empty text.
  return {};
}

// Built afresh on each ExpandMacros call. The time and date format are read once here, so every
// date macro in one text sees the same instant.
TMacroSources RealSources() {
  TMacroSources s;
  s.value = SystemValue;
  s.hostValue = ProvidedValue;
  s.fullPath = FullPath;
  // BOOL is an int, so the comparison turns it into bool for the std::function.
  s.leadByte = [](unsigned char c) { return IsDBCSLeadByte(c) != FALSE; };
  s.now = NowDateTime();
  s.dateFormat = UserDateFormat();
  return s;
}

}  // namespace

std::string OriginExe() {
  const TSwitchLookup lookup = MacroSwitchLookup();
  // The switch is asked only while nothing is kept. With no lookup installed, every call returns
  // OwnExeName.
  if (g_originExe.empty() && lookup) g_originExe = lookup("/OriginExe", "");
  return g_originExe.empty() ? OwnExeName() : g_originExe;
}

std::string OriginDir() {
  if (!g_originDir.empty()) return g_originDir;
  // For example, "C:\Apps\a.exe" gives "C:\Apps".
  const std::string dir = TrailingBackslash(ExtractFilePath(OriginExe()), false);
  // Kept only when it came from the switch: a lookup installed later still counts.
  if (!g_originExe.empty()) g_originDir = dir;
  // Empty when the origin path has no folder part; then the running executable's folder stands in.
  return dir.empty() ? OwnDir(false) : dir;
}

std::string ExpandMacros(const std::string& text, const std::string& suffix, bool resolveDots,
                         bool userTable, bool folders) {
  // Value sources are called only for macros present in the text, but the date format and time are
  // fetched on every call.
  return ExpandMacrosWith(text, suffix, resolveDots, userTable, folders, RealSources());
}
