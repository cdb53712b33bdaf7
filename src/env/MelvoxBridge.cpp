/*
 * Expands the angle-bracket macros of a text into the values of the running setup.
 * ExpandMacrosWith runs the phases in a fixed order: user-table tokens, one <Date=c> code, system
 * and host values, then the folder phase, then collapsing doubled backslashes and resolving dotted
 * paths. The folders, exit code, free space, provider, user table and service list live in one
 * file-wide context that the Set functions fill. Expansion reads that context as it stands when it
 * runs, so the Set calls must come first or their macros expand to empty text or zero.
 */
#include "env/MelvoxBridge.h"

#include <cmath>
#include <cstdio>

#include "support/Clock.h"
#include "support/VnSUB.h"

namespace {

// The state the Set functions write and expansion reads; every field starts empty or zero.
struct TContext {
  std::string install, common, auxiliary;
  int32_t lastExitCode = 0;
  double requiredFreeSpace = 0;
  TValueProvider provider = nullptr;
  void* providerContext = nullptr;
  std::string userTable;
  std::string serviceDirs;
};
TContext g_context;

// Only ASCII letters fold, so bytes above 127 must match exactly.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Case-insensitive search from from; an empty what gives npos, so a caller never loops on an empty
// macro. FindNoCase("a<TEMPDIR>", "<TempDir>") is 1.
size_t FindNoCase(const std::string& text, const std::string& what, size_t from = 0) {
  if (what.empty() || text.size() < what.size()) return std::string::npos;
  for (size_t i = from; i + what.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < what.size() && LowerAscii(text[i + k]) == LowerAscii(what[k])) ++k;
    if (k == what.size()) return i;
  }
  return std::string::npos;
}

bool Contains(const std::string& text, const std::string& what) {
  return FindNoCase(text, what) != std::string::npos;
}

// The last two digits without sign: 2024 gives "24", -5 gives "05".
std::string Two(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v % 100 < 0 ? -(v % 100) : v % 100);
  return buf;
}

// At least four digits: 7 gives "0007", and a year above 9999 keeps all its digits.
std::string Four(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", v);
  return buf;
}

// The date text of a "<Date=" code; false for a code outside the table.
bool DateCodeText(char code, const TDateTime& t, const TDateFormat& f, std::string& out) {
  // For 2024-03-09, code '3' gives "24-03-09" and code '6' gives "2024-03-09".
  const std::string dd = Two(t.day), mm = Two(t.month), yy = Two(t.year), yyyy = Four(t.year);
  switch (code) {
    case '#': {
      // A month outside 1..12 leaves the name empty, so the text has two separators side by side.
      const std::string month = t.month >= 1 && t.month <= 12 ? f.monthNames[t.month - 1] : "";
      out = dd + f.dateSep + month + f.dateSep + yyyy;
      return true;
    }
    case '0':
      // The day count from 2000-01-01, as the difference of the two DayNumber values.
      out = std::to_string(DayNumber(t) - DayNumber({2000, 1, 1, 0, 0, 0}));
      return true;
    case '1': out = dd + "-" + mm + "-" + yy; return true;
    case '2': out = mm + "-" + dd + "-" + yy; return true;
    case '3': out = yy + "-" + mm + "-" + dd; return true;
    case '4': out = dd + "-" + mm + "-" + yyyy; return true;
    case '5': out = mm + "-" + dd + "-" + yyyy; return true;
    case '6': out = yyyy + "-" + mm + "-" + dd; return true;
    case '7':
      out = yyyy + "-" + mm + "-" + dd + " " + Two(t.hour) + f.timeSep + Two(t.minute) + f.timeSep +
            Two(t.second);
      return true;
    default: return false;
  }
}

// The token in bracketed form: "Name" and "<Name" both become "<Name>".
std::string Bracketed(const std::string& token) {
  // "Name", "<Name" and "Name>" all become "<Name>"; an empty token or "<" becomes "<>".
  std::string t = token;
  if (t.empty() || t.front() != '<') t.insert(t.begin(), '<');
  if (t.size() < 2 || t.back() != '>') t += '>';
  return t;
}

// Items without '=' are skipped. Only spaces are trimmed from the name, the value is kept as
// written, and the first item whose name matches the bracketed token wins.
bool UserTableLookup(const std::string& table, const std::string& token, std::string& value) {
  const std::string key = Bracketed(token);
  const int n = SUB::Count(table);
  for (int i = 0; i < n; ++i) {
    const std::string item = SUB::Item(table, i, "");
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::string name = item.substr(0, eq);
    const size_t b = name.find_first_not_of(' ');
    const size_t e = name.find_last_not_of(' ');
    name = b == std::string::npos ? std::string() : name.substr(b, e - b + 1);
    if (SameText(name, key)) {
      value = item.substr(eq + 1);
      return true;
    }
  }
  return false;
}

// The service directory: the running program's folder, unless one of the listed
// candidates lies inside the text made with a candidate's folder.
std::string ExpandServiceDir(const std::string& w, const std::string& suffix, const std::string& ownDir,
                             const std::string& list) {
  // A list of two characters or fewer counts as empty. Otherwise each item's folder is put in; the
  // first result that holds the item itself (backslashes collapsed, any case) is taken.
  std::string out = ReplaceFolderMacro(w, "<ServiceDir>", ownDir, suffix);
  if (list.size() <= 2) return out;
  const int n = SUB::Count(list);
  for (int i = 0; i < n; ++i) {
    const std::string item = SUB::Item(list, i, "");
    const std::string dir = TrailingBackslash(ExtractFilePath(item), false);
    const std::string candidate = CollapseBackslashes(ReplaceFolderMacro(w, "<ServiceDir>", dir, suffix));
    if (Contains(candidate, CollapseBackslashes(item))) return candidate;
  }
  return out;
}

// One folder row: the value is fetched only when the text holds the macro.
template <typename Value>
void FolderRow(std::string& w, const char* macro, const std::string& suffix, Value value) {
  // The value is a callable, so a costly lookup runs only when the text holds the macro.
  if (Contains(w, macro)) w = ReplaceFolderMacro(w, macro, value(), suffix);
}

template <typename Value>
void PlainRow(std::string& w, const char* macro, Value value) {
  if (Contains(w, macro)) w = ReplaceMacro(w, macro, value());
}

struct TFolderMacro {
  const char* macro;
  TMacroValue value;
};

// Rows 35 to 48 of the folder phase: the shell folders.
const TFolderMacro kShellFolderMacros[] = {
    {"<UserDir>", TMacroValue::UserDir},
    {"<UserAppDataDir>", TMacroValue::UserAppDataDir},
    {"<UserLocalAppDataDir>", TMacroValue::UserLocalAppDataDir},
    {"<MyDocumentsDir>", TMacroValue::MyDocumentsDir},
    {"<UserStartMenuDir>", TMacroValue::UserStartMenuDir},
    {"<UserStartProgramMenuDir>", TMacroValue::UserStartProgramMenuDir},
    {"<UserDesktopDir>", TMacroValue::UserDesktopDir},
    {"<DocumentsAndSettingsDir>", TMacroValue::DocumentsAndSettingsDir},
    {"<AllUsersDir>", TMacroValue::AllUsersDir},
    {"<AllUsersAppDataDir>", TMacroValue::AllUsersAppDataDir},
    {"<AllUsersDocumentsDir>", TMacroValue::AllUsersDocumentsDir},
    {"<AllUsersStartMenuDir>", TMacroValue::AllUsersStartMenuDir},
    {"<AllUsersStartProgramMenuDir>", TMacroValue::AllUsersStartProgramMenuDir},
    {"<AllUsersDesktopDir>", TMacroValue::AllUsersDesktopDir},
};

struct THostMacro {
  const char* macro;
  const char* valueName;
};

// Each macro maps to the name given to the host's hostValue callback; with no callback these
// expand to empty text.
const THostMacro kHostMacros[] = {
    {"<EnteredUserName>", "UserName"},
    {"<EnteredCompanyName>", "CompanyName"},
    {"<EnteredSerialNum>", "SerialNum"},
    {"<EnteredStartProgramMenu>", "EnteredStartProgramMenu"},
    {"<VendorCompanyName>", "VendorCompanyName"},
    {"<ProjectName>", "ProjectName"},
    {"<ProgramDescriptiveName>", "ProgramDescriptiveName"},
    {"<ProgramVersion>", "ProgramVersion"},
    {"<SelectedLanguage>", "SelectedLanguage"},
};

// Plain values take no folder suffix. The free space is shown in whole megabytes and the exit code
// is the last one stored by SetLastExitCode.
void SystemValues(std::string& w, const TMacroSources& s) {
  const auto v = [&](TMacroValue which) { return [&s, which] { return s.value(which); }; };
  PlainRow(w, "<LoggedUserName>", v(TMacroValue::LoggedUserName));
  PlainRow(w, "<UserName>", v(TMacroValue::UserName));
  PlainRow(w, "<CompanyName>", v(TMacroValue::CompanyName));
  PlainRow(w, "<ComputerName>", v(TMacroValue::ComputerName));
  PlainRow(w, "<CurrentDomainName>", v(TMacroValue::CurrentDomainName));
  PlainRow(w, "<LastExecutableExitCode>", [] { return std::to_string(g_context.lastExitCode); });
  PlainRow(w, "<ReqFreeDiskSpaceMB>", [] { return MegabytesText(g_context.requiredFreeSpace); });
}

std::string HostValue(const TMacroSources& s, const char* name) {
  return s.hostValue ? s.hostValue(name) : std::string();
}

// r is the text as it stood before this phase; comparing w with it tells whether any earlier row
// has already changed the text.
void FolderPhase(std::string& w, const std::string& r, const std::string& sfx, const TMacroSources& s) {
  const auto v = [&](TMacroValue which) { return [&s, which] { return s.value(which); }; };
  const auto prefix = [&](TMacroValue which, size_t n) {
    return [&s, which, n] { return s.value(which).substr(0, n); };
  };
  // Prefixes of the install folder: 3 characters keep "C:\" for the drive and 2 keep "C:" for the
  // disk. A shorter folder is returned whole.
  const auto installPrefix = [](size_t n) { return [n] { return g_context.install.substr(0, n); }; };
  PlainRow(w, "<UnInstallExePath>", [&] { return HostValue(s, "UnInstallExePath"); });
  // Eight numbered names are checked, and each expands to an empty folder.
  if (Contains(w, "<RunTimeDir_")) {
    for (int n = 1; n <= 8; ++n) {
      const std::string macro = "<RunTimeDir_" + std::to_string(n) + ">";
      // Kept so that texts naming one still expand; no run-time directory is set up.
      FolderRow(w, macro.c_str(), sfx, [] { return std::string(); });
    }
  }
  FolderRow(w, "<Application Folder>", sfx, [] { return g_context.install; });
  FolderRow(w, "<Common Folder>", sfx, [] { return g_context.common; });
  FolderRow(w, "<Auxiliary Folder>", sfx, [] { return g_context.auxiliary; });
  FolderRow(w, "<Windows Directory>", sfx, v(TMacroValue::WindowsDir));
  FolderRow(w, "<System Directory>", sfx, v(TMacroValue::SystemDir));
  FolderRow(w, "<System16 Directory>", sfx, v(TMacroValue::System16Dir));
  // The long names win: once one of them changed the text, the base install macros go.
  for (const char* base : {"<InstallDir>", "<InstallCommonDir>", "<InstallAuxDir>"})
    if (w != r) w = ReplaceMacro(w, base, "");
  // <AbsoluteDir> is removed both before and after the base install macros, so it never reaches
  // the output.
  w = ReplaceMacro(w, "<AbsoluteDir>", "");
  FolderRow(w, "<InstallDir>", sfx, [] { return g_context.install; });
  FolderRow(w, "<InstallCommonDir>", sfx, [] { return g_context.common; });
  FolderRow(w, "<InstallAuxDir>", sfx, [] { return g_context.auxiliary; });
  w = ReplaceMacro(w, "<AbsoluteDir>", "");
  FolderRow(w, "<WinDir>", sfx, v(TMacroValue::WindowsDir));
  FolderRow(w, "<WinSysDir>", sfx, v(TMacroValue::SystemDir));
  FolderRow(w, "<WinSys32Dir>", sfx, v(TMacroValue::SystemDir));
  FolderRow(w, "<WinSys16Dir>", sfx, v(TMacroValue::System16Dir));
  PlainRow(w, "<InstallDrive>", installPrefix(3));
  PlainRow(w, "<WinDrive>", prefix(TMacroValue::WindowsDir, 3));
  PlainRow(w, "<WinSysDrive>", prefix(TMacroValue::SystemDir, 3));
  PlainRow(w, "<OriginDrive>", prefix(TMacroValue::OriginDir, 3));
  PlainRow(w, "<InstallDisk>", installPrefix(2));
  PlainRow(w, "<WinDisk>", prefix(TMacroValue::WindowsDir, 2));
  PlainRow(w, "<WinSysDisk>", prefix(TMacroValue::SystemDir, 2));
  PlainRow(w, "<OriginDisk>", prefix(TMacroValue::OriginDir, 2));
  FolderRow(w, "<StartMenuDir>", sfx, v(TMacroValue::StartMenuDir));
  FolderRow(w, "<ProgramFilesDir>", sfx, v(TMacroValue::ProgramFilesDir));
  FolderRow(w, "<CommonFilesDir>", sfx, v(TMacroValue::CommonFilesDir));
  FolderRow(w, "<FontDir>", sfx, v(TMacroValue::FontDir));
  FolderRow(w, "<SrcDir>", sfx, v(TMacroValue::SrcDir));
  FolderRow(w, "<OriginDir>", sfx, v(TMacroValue::OriginDir));
  FolderRow(w, "<TempDir>", sfx, v(TMacroValue::TempDir));
  // The running program's folder is taken from the SrcDir value.
  if (Contains(w, "<ServiceDir>"))
    w = ExpandServiceDir(w, sfx, s.value(TMacroValue::SrcDir), g_context.serviceDirs);
  for (const auto& m : kShellFolderMacros) FolderRow(w, m.macro, sfx, v(m.value));
}

}  // namespace

// Nothing is checked or normalised; the strings are stored as given and used the next time a text
// is expanded.
void SetInstallFolders(const std::string& install, const std::string& common,
                       const std::string& auxiliary) {
  g_context.install = install;
  g_context.common = common;
  g_context.auxiliary = auxiliary;
}
std::string InstallFolder() { return g_context.install; }
std::string CommonFolder() { return g_context.common; }
std::string AuxiliaryFolder() { return g_context.auxiliary; }
void SetLastExitCode(int32_t code) { g_context.lastExitCode = code; }
void SetRequiredFreeSpace(double bytes) { g_context.requiredFreeSpace = bytes; }
void SetValueProvider(TValueProvider provider, void* context) {
  g_context.provider = provider;
  g_context.providerContext = context;
}
void SetUserMacroTable(const std::string& table) { g_context.userTable = table; }
void SetServiceDirList(const std::string& list) { g_context.serviceDirs = list; }

// Empty text when no provider is set; the stored context pointer is passed back to the provider
// unchanged.
std::string ProvidedValue(const std::string& name) {
  return g_context.provider ? g_context.provider(g_context.providerContext, name) : std::string();
}

// Replaces every non-overlapping hit in any letter case, and returns the text unchanged when there
// is none. ReplaceMacro("<A>x<a>", "<A>", "1") gives "1x1".
std::string ReplaceMacro(const std::string& text, const std::string& macro, const std::string& value) {
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = FindNoCase(text, macro, pos)) != std::string::npos; pos = hit + macro.size())
    out.append(text, pos, hit - pos).append(value);
  return pos == 0 ? text : out.append(text, pos, std::string::npos);
}

// The first hit decides whether the suffix is added, and every hit gets the same value. "<TempDir>
// /q" and "<TempDir>" take the bare value, while "<TempDir>sub" takes value, suffix and "sub".
std::string ReplaceFolderMacro(const std::string& text, const std::string& macro,
                               const std::string& value, const std::string& suffix) {
  const size_t at = FindNoCase(text, macro);
  if (at == std::string::npos) return text;
  const size_t after = at + macro.size();
  bool drop = after >= text.size() || text[after] == ' ';
  if (!drop) {
    // "|<TempDir>|x|": the macro ends a list item, no path follows it.
    const char c = text[after];
    // Dropped only when the next character also opens and closes the whole text and is neither '<'
    // nor a letter, as '|' is in "|<TempDir>|x|".
    drop = text.front() == c && text.back() == c && c != '<' && !IsAsciiLetter(c);
  }
  return ReplaceMacro(text, macro, drop ? value : value + suffix);
}

// Only the first "<Date=" is expanded, and the eight characters from it are replaced. With
// 2024-03-09, "Log <Date=6>.txt" becomes "Log 2024-03-09.txt"; an unknown code leaves the text as
// it is.
std::string ExpandDateMacro(const std::string& text, const TDateTime& now, const TDateFormat& format) {
  const size_t at = FindNoCase(text, "<Date=");
  if (at == std::string::npos || text.find('>', at) == std::string::npos) return text;
  std::string date;
  if (at + 6 >= text.size() || !DateCodeText(text[at + 6], now, format, date)) return text;
  return text.substr(0, at) + date + (at + 8 < text.size() ? text.substr(at + 8) : std::string());
}

// A token runs from '<' to the first '>' after it, so "<a<b>" is looked up whole. The scan resumes
// after an inserted value, so a value is never expanded again.
std::string ExpandUserTableTokens(const std::string& text, const std::string& table) {
  std::string w = text;
  for (size_t pos = 0;;) {
    const size_t lt = w.find('<', pos);
    if (lt == std::string::npos) break;
    const size_t gt = w.find('>', lt);
    if (gt == std::string::npos) break;  // no later "<" has a ">" either
    const std::string token = w.substr(lt, gt - lt + 1);
    std::string value;
    if (UserTableLookup(table, token, value)) {
      w.replace(lt, token.size(), value);
      pos = lt + value.size();
    } else {
      pos = gt + 1;
    }
  }
  return w;
}

// The first character is kept aside, so it never counts as part of a pair. A pair stays when the
// byte before it is a lead byte (the backslash then being a second byte) or, in a list, the list
// delimiter, which is what keeps a network path at the start of an item.
std::string CollapseBackslashes(const std::string& text,
                                const std::function<bool(unsigned char)>& leadByte) {
  if (text.size() <= 2) return text;
  const char first = text.front();
  // In a list ("|\\server\x|C:\a\\b|") a pair that opens an item is a network path.
  const bool list = text.front() == text.back();
  std::string rest = text.substr(1);
  const auto keep = [&](unsigned char before) {
    return (leadByte && leadByte(before)) || (list && before == static_cast<unsigned char>(first));
  };
  // Backwards, so that a run of backslashes ends as one; the final pair of the text too.
  for (size_t i = rest.size() - 1; i-- > 1;) {
    if (rest[i] == '\\' && rest[i + 1] == '\\' && !keep(static_cast<unsigned char>(rest[i - 1])))
      rest.erase(i, 1);
  }
  if (rest.size() >= 2 && rest[0] == '\\' && rest[1] == '\\' && !keep(static_cast<unsigned char>(first)))
    rest.erase(0, 1);
  return first + rest;
}

// Works only when the text holds "\.." or "..\" and a fullPath callback is given. A list delimited
// by ',' or '|' is rebuilt with each dotted item resolved on its own, while other items are kept
// as they are.
std::string ResolveDots(const std::string& text,
                        const std::function<std::string(const std::string&)>& fullPath) {
  const auto relative = [](const std::string& t) {
    return t.find("\\..") != std::string::npos || t.find("..\\") != std::string::npos;
  };
  if (!relative(text) || !fullPath) return text;
  const char d = text.front();
  if ((d == ',' || d == '|') && text.size() >= 2 && text.back() == d) {
    std::string out(1, d);
    const int n = SUB::Count(text);
    for (int i = 0; i < n; ++i) {
      const std::string item = SUB::Item(text, i, "");
      out += (relative(item) ? fullPath(item) : item) + d;
    }
    return out;
  }
  return fullPath(text);
}

std::string MegabytesText(double bytes) {
  char buf[64];
  // Rounded to the nearest whole megabyte: 1572864 bytes is 1.5 and gives "2".
  std::snprintf(buf, sizeof buf, "%.0f", std::round(bytes / 1048576.0));
  return buf;
}

// A text without '<' skips straight to dot resolution. Backslashes are collapsed only when the
// folder phase changed the text, so a text untouched by folder macros keeps its doubled
// backslashes.
std::string ExpandMacrosWith(const std::string& text, const std::string& suffix, bool resolveDots,
                             bool userTable, bool folders, const TMacroSources& sources) {
  std::string r = text;
  if (text.find('<') != std::string::npos) {
    std::string w = text;
    if (userTable) w = ExpandUserTableTokens(w, g_context.userTable);
    if (Contains(w, "<Date=")) w = ExpandDateMacro(w, sources.now, sources.dateFormat);
    SystemValues(w, sources);
    for (const auto& h : kHostMacros) PlainRow(w, h.macro, [&] { return HostValue(sources, h.valueName); });
    r = w;
    if (folders) {
      FolderPhase(w, r, suffix, sources);
      if (w != r) r = CollapseBackslashes(w, sources.leadByte);
    }
  }
  return resolveDots ? ResolveDots(r, sources.fullPath) : r;
}
