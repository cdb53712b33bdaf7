/*
 * Implements the Windows side of the support helpers: settings-file and registry reads and writes,
 * account and machine names, system error text, locale details, the program's own path, a narrowed
 * DLL search with loads from the system folder, timers, and window-class and work-area helpers.
 * The settings and registry readers share one value buffer size, and they return the caller's
 * default when a read fails or finds nothing. Registry paths are split into a root and a subkey,
 * and the root is the current user when the path names no other. RestrictDllSearch narrows the
 * search before it preloads the theme library, so that later loads of the library by name get the
 * system-folder copy.
 */
#include <windows.h>

#include <commctrl.h>
#include <lmcons.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "support/Utils.h"
#include "support/Handles_win.h"
#include "support/Utils_win.h"
#include "support/VnDebug.h"
#include "support/VnSUB.h"

// The active ANSI code page's lead bytes (code page 932: 0x81-0x9F and 0xE0-0xFC).
bool IsSystemLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

namespace {
constexpr DWORD kValueBufferSize = 10241;  // one value of a settings file or the registry
}  // namespace

std::string ReadIniString(const std::string& file, const std::string& section,
                          const std::string& key, const std::string& def) {
  // An empty section returns the default without reading the file.
  if (section.empty()) return def;
  // The reader gets an empty default: it would cut a long default at the buffer and
  // strip its trailing blanks, and the caller's default must come back as given.
  std::string buf(kValueBufferSize, '\0');
  DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), "", &buf[0],
                                     kValueBufferSize, file.c_str());
  // Zero covers both a missing key and an empty value such as "Name=", so either one returns the
  // caller's default unchanged.
  if (n == 0) return def;
  buf.resize(n);
  return buf;
}

int64_t ReadIniInteger(const std::string& file, const std::string& section,
                       const std::string& key, int64_t def) {
  int64_t v;
  // The default is passed down as text, so a missing key parses back to the default. A present but
  // unparsable value such as "abc" falls back to def through the failed parse.
  return SUB::ParseInt(ReadIniString(file, section, key, std::to_string(def)), v) ? v : def;
}

bool WriteIniString(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& value) {
  return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str()) !=
         FALSE;
}

bool WriteIniInteger(const std::string& file, const std::string& section, const std::string& key,
                     int64_t value) {
  return WriteIniString(file, section, key, std::to_string(value));
}

TRegRoot RegistryRootFromName(const std::string& name) {
  struct TRootName {
    const char* longName;
    const char* shortName;
    HKEY root;
  };
  static const TRootName kRoots[] = {
      {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
      {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
      {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
      {"HKEY_USERS", "HKU", HKEY_USERS},
      {"HKEY_CURRENT_CONFIG", "HKCC", HKEY_CURRENT_CONFIG},
      {"HKEY_DYN_DATA", "HKDD", HKEY_DYN_DATA},
  };
  // The match ignores case, so "hklm" and "HKEY_Local_Machine" both give HKEY_LOCAL_MACHINE. Any
  // unknown name gives the current-user root.
  const std::string n = UpperCase(name);
  for (const auto& r : kRoots)
    if (n == r.longName || n == r.shortName) return reinterpret_cast<TRegRoot>(r.root);
  return reinterpret_cast<TRegRoot>(HKEY_CURRENT_USER);
}

void SplitRegistryPath(const std::string& path, TRegRoot& root, std::string& subKey) {
  const std::string p = TrimText(path);
  root = reinterpret_cast<TRegRoot>(HKEY_CURRENT_USER);
  subKey = p;
  // A path that does not start with "HK" is taken as a subkey of the current-user root, as set
  // above.
  if (p.size() < 2 || UpperCase(p.substr(0, 2)) != "HK") return;
  const size_t slash = p.find('\\');
  if (slash == std::string::npos) {
    root = RegistryRootFromName(p);
    subKey.clear();
  } else {
    // For example, "HKLM\Software\X" gives the local-machine root and subkey "Software\X".
    // "HKXYZ\foo" gives the current-user root, because the name is unknown, and the subkey "foo".
    root = RegistryRootFromName(p.substr(0, slash));
    subKey = p.substr(slash + 1);
  }
}

std::string ReadRegistryString(const std::string& keyPath, const std::string& valueName,
                               const std::string& def, bool view64) {
  TRegRoot root;
  std::string subKey;
  SplitRegistryPath(keyPath, root, subKey);
  HKEY opened = nullptr;
  // With view64, the 64-bit registry view is read even from a 32-bit process.
  REGSAM access = KEY_READ | (view64 ? KEY_WOW64_64KEY : 0);
  if (RegOpenKeyExA(reinterpret_cast<HKEY>(root), subKey.c_str(), 0, access, &opened) !=
      ERROR_SUCCESS)
    return def;
  const TRegKey key(opened);
  std::string result = def;
  // The query may fill at most kValueBufferSize bytes, so the two extra zero bytes always
  // terminate a string value that was stored without its own terminator.
  std::vector<char> buf(kValueBufferSize + 2, '\0');  // room for the terminators we rely on
  DWORD type = 0, size = kValueBufferSize;
  if (RegQueryValueExA(key.Get(), valueName.c_str(), nullptr, &type,
                       reinterpret_cast<BYTE*>(buf.data()), &size) == ERROR_SUCCESS &&
      size <= kValueBufferSize) {
    // A DWORD comes back in decimal as an unsigned number, so 0xFFFFFFFF reads as "4294967295".
    if (type == REG_DWORD && size == 4) {
      DWORD v;
      memcpy(&v, buf.data(), 4);
      result = std::to_string(static_cast<unsigned long>(v));
    } else if (type == REG_MULTI_SZ && size > 2) {
      std::string s(buf.data(), size);
      while (!s.empty() && s.back() == '\0') s.pop_back();
      std::string out;
      for (char c : s) out += c == '\0' ? std::string("<0>") : std::string(1, c);
      result = out;
    } else {
      // Other types are read as text up to the first zero within the returned size.
      result = std::string(buf.data(), strnlen(buf.data(), size));
    }
  }
  return result;
}

std::string GetLoggedUserName() {
  char buf[256];
  DWORD n = sizeof buf;
  // On failure the result is empty. The buffer holds 255 characters and a terminator.
  if (!GetUserNameA(buf, &n)) return {};
  return TrimText(buf);
}

std::string GetComputerNameText() {
  char buf[256];
  DWORD n = sizeof buf;
  if (!GetComputerNameA(buf, &n)) return {};
  return TrimText(buf);
}

namespace {
constexpr char kWindowsVersionKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
}  // namespace

std::string GetRegisteredOwner() {
  // The logged-on user name is the fallback when the registry holds no owner value. It is looked
  // up on every call, even when the value exists.
  return TrimText(ReadRegistryString(kWindowsVersionKey, "RegisteredOwner", GetLoggedUserName()));
}

std::string GetRegisteredOrganization() {
  return TrimText(ReadRegistryString(kWindowsVersionKey, "RegisteredOrganization", ""));
}

std::string GetCurrentDomainName() {
  const std::string user = GetLoggedUserName();
  if (user.empty()) return {};
  DWORD sidSize = 0, domainSize = 0;
  SID_NAME_USE use;
  // The first call only learns the sizes.
  LookupAccountNameA(nullptr, user.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
  if (sidSize == 0 || domainSize == 0) return {};
  std::vector<BYTE> sid(sidSize);
  // The extra byte keeps the name terminated, whatever the second call writes.
  std::vector<char> domain(domainSize + 1, '\0');
  if (!LookupAccountNameA(nullptr, user.c_str(), sid.data(), &sidSize, domain.data(),
                          &domainSize, &use))
    return {};
  return domain.data();
}

bool DeveloperDiagnostics() {
  // The value 255 marks "not read yet", so the environment is read only on the first call and the
  // answer is kept for the process.
  static int cached = 255;
  if (cached == 255) {
    char buf[8] = {};
    DWORD n = GetEnvironmentVariableA("DVX", buf, sizeof buf);
    // Only a value of exactly three characters can match. A longer value returns its required
    // size, so n is not 3.
    cached = (n == 3 && std::string(buf) == "914") ? 1 : 0;
  }
  return cached == 1;
}

std::string LastErrorText() {
  const DWORD code = GetLastError();
  std::string text = WindowsErrorText(code);
  // Formatting the message can change the thread's last error, so the code is put back for callers
  // that read GetLastError afterwards.
  SetLastError(code);
  return text;
}

std::string WindowsErrorText(uint32_t code) {
  char* msg = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&msg), 0, nullptr);
  // An unknown code gives an empty string. The system allocated the buffer, so LocalFree releases
  // it.
  std::string text = n && msg ? std::string(msg, n) : std::string();
  if (msg) LocalFree(msg);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TDateTime NowDateTime() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

char UserTimeSeparator() {
  char buf[8] = {};
  // A result above 1 means at least one character plus the terminator. Only the first character is
  // used, and ':' is the fallback.
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIME, buf, sizeof buf) > 1) return buf[0];
  return ':';
}

std::string OwnExeName(bool nameOnly) {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A result equal to the buffer size means the path was cut, so the buffer doubles and the call
    // repeats.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // cut: long-path installs reach past MAX_PATH
  }
  return nameOnly ? FileNameWithoutExt(path) : path;
}

std::string ExeDir() { return ExtractFilePath(OwnExeName()); }

void RestrictDllSearch(bool preloadTheme) {
  // An empty string takes the current directory out of the DLL search order.
  SetDllDirectoryA("");
  // Looked up, not imported: older systems lack it, and the image would not start.
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  auto fn = reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  // Where the function exists, default searches are limited to the system folder. Otherwise only
  // the change above applies.
  if (fn) fn(LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (preloadTheme) PreloadThemeLibrary();
}

void PreloadThemeLibrary() {
  // The theme library reaches us through the delay-load of system DLLs (the common
  // controls, the message box's frame), which finds a module by its name: loaded here from
  // the system folder, it is the one every later load gets.
  LoadSystemLibrary("uxtheme.dll");
}

bool LoadCommonControls(unsigned classes) {
  // By its bare name, so that the manifest's version 6 (side by side) is the one that
  // loads; the search itself is limited to the system folder.
  HMODULE lib = LoadLibraryExA("comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Systems without support for the search flag reject it with ERROR_INVALID_PARAMETER, so the
  // load falls back to the full system-folder path.
  if (!lib && GetLastError() == ERROR_INVALID_PARAMETER) lib = static_cast<HMODULE>(LoadSystemLibrary("comctl32.dll"));
  if (!lib) return false;
  using InitFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  auto init = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(lib, "InitCommonControlsEx")));
  // The classes value is passed as the class mask. The result is false when the library, the
  // function or the call fails.
  INITCOMMONCONTROLSEX icc{sizeof icc, classes};
  return init && init(&icc);
}

void* LoadSystemLibrary(const std::string& name) {
  char dir[MAX_PATH];
  UINT n = GetSystemDirectoryA(dir, sizeof dir);
  // A result at or above the buffer size is the size the path needs, so the path did not fit.
  if (n == 0 || n >= sizeof dir) return nullptr;
  HMODULE lib = LoadLibraryA((TrailingBackslash(dir, true) + name).c_str());
  // Handles of 32 or below are old-style failure codes.
  return reinterpret_cast<uintptr_t>(lib) <= 32 ? nullptr : lib;
}

void* BindSystemFunction(const std::string& library, const std::string& function) {
  void* lib = LoadSystemLibrary(library);
  if (!lib) return nullptr;
  // The result is null when the library or the function is missing. The library stays loaded.
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), function.c_str()));
}

bool RunDocument(const std::string& file, const std::string& params, int showCmd) {
  HINSTANCE r = ShellExecuteA(GetDesktopWindow(), "open", file.c_str(),
                              params.empty() ? nullptr : params.c_str(), nullptr, showCmd);
  return reinterpret_cast<intptr_t>(r) > 32;
}

int PointsToPixels(int points) {
  static int dpiY = 0;
  if (dpiY == 0) {
    HDC dc = GetDC(nullptr);
    // The screen DPI is read once and kept. 96 is the fallback when no screen context exists or
    // the value is not positive.
    dpiY = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc) ReleaseDC(nullptr, dc);
    if (dpiY <= 0) dpiY = 96;
  }
  // MulDiv rounds the result. For example, 9 points at 96 DPI give 12 pixels, and at 120 DPI give
  // 15.
  return MulDiv(points, dpiY, 72);
}

int64_t MilliCounter() {
  static LARGE_INTEGER freq{};
  // If the frequency cannot be read, it stays 0, so each later call tries again and falls back to
  // the tick count.
  if (freq.QuadPart == 0 && !QueryPerformanceFrequency(&freq)) return GetTickCount64();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // Whole seconds and the rest apart, so that a long uptime never overflows the product.
  const int64_t f = freq.QuadPart, c = now.QuadPart;
  // For example, with f = 10,000,000 and c = 25,000,005,000: 2500 whole seconds give 2,500,000 ms,
  // and the remainder 5000 gives (5,000,000 + 5,000,000) / 10,000,000 = 1, so the result is
  // 2,500,001. Halves round up.
  return (c / f) * 1000 + ((c % f) * 1000 + f / 2) / f;
}

std::string WindowClassName(HWND window) {
  if (!window) return {};
  char buf[1025];
  int n = GetClassNameA(window, buf, sizeof buf);
  return n > 0 ? std::string(buf, n) : std::string();
}

std::string WindowText(HWND window) {
  if (!window) return {};
  char buf[1025];
  int n = GetWindowTextA(window, buf, sizeof buf);
  return n > 0 ? std::string(buf, n) : std::string();
}

bool RegisterBoxClass(const char* className, WNDPROC proc) {
  WNDCLASSA wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  // By the class-brush rule, a system colour index plus one stands for that colour's brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = className;
  // The result is false when registration fails, which includes a class name that is already
  // registered.
  return RegisterClassA(&wc) != 0;
}

RECT WorkAreaRect() {
  RECT wa{};
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &wa, 0))
    wa = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return wa;
}

POINT CenterInWorkArea(int width, int height) {
  const RECT wa = WorkAreaRect();
  // For example, a work area of 0,0–1920,1040 with a 400×300 window gives (760, 370). A window
  // larger than the area gets a corner before the area's edge.
  return {wa.left + ((wa.right - wa.left) - width) / 2, wa.top + ((wa.bottom - wa.top) - height) / 2};
}

HWND TopOwner(HWND window) {
  // Bounded: a broken chain must not hang the caller.
  for (int i = 0; window && i < 1000; ++i) {
    HWND owner = GetWindow(window, GW_OWNER);
    if (!owner) break;
    window = owner;
  }
  return window;
}

// The performance counter, not the C++ clock: that one would bring the threads library.
uint64_t ClockSeed() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  // The raw counter value is returned in counter ticks, not milliseconds.
  return static_cast<uint64_t>(counter.QuadPart);
}

// Milliseconds since system start, at the tick count's coarser resolution and without the rounding
// that MilliCounter does.
uint64_t MonotonicMs() { return GetTickCount64(); }
