// Settings access and small texts: private-profile (INI) files, read-only registry,
// identity, and the date, size, hex and scramble texts used in files and logs.
// Nothing here lets an error reach the caller: failures give the default or empty text.
#pragma once
#include <cstdint>
#include <string>

struct TDateTime {
  int year, month, day, hour, minute, second;
};

// ---- Settings files (Windows) ----
// Key present with an empty value, missing key or file, empty section: the default.
// Values are cut at 10240 characters.
std::string ReadIniString(const std::string& file, const std::string& section,
                          const std::string& key, const std::string& def);
int64_t ReadIniInteger(const std::string& file, const std::string& section,
                       const std::string& key, int64_t def);
bool WriteIniString(const std::string& file, const std::string& section,
                    const std::string& key, const std::string& value);
bool WriteIniInteger(const std::string& file, const std::string& section,
                     const std::string& key, int64_t value);

// ---- Registry, read only (Windows) ----
// Root handles are kept as their numeric values so this header stays portable.
using TRegRoot = uintptr_t;
// "HKCU"/"HKEY_CURRENT_USER" ... (case ignored); any other name means the current user.
TRegRoot RegistryRootFromName(const std::string& name);
// "HKLM\Software\X" -> local machine + "Software\X"; a path not starting with "HK" lies
// under the current user as a whole.
void SplitRegistryPath(const std::string& path, TRegRoot& root, std::string& subKey);
// A value as text: REG_DWORD in unsigned decimal, REG_MULTI_SZ with "<0>" between its
// strings, other types up to their first zero. The default on any failure, including a
// value longer than 10241 bytes. An empty value name reads the key's default value.
std::string ReadRegistryString(const std::string& keyPath, const std::string& valueName,
                               const std::string& def, bool view64 = false);

// ---- Identity and system (Windows) ----
std::string GetLoggedUserName();
std::string GetComputerNameText();
std::string GetRegisteredOwner();
std::string GetRegisteredOrganization();
std::string GetCurrentDomainName();
// On when the environment variable DVX is exactly "914"; asked once per process.
bool DeveloperDiagnostics();
// The system's message text for the thread's last error code.
std::string LastErrorText();
// The system's message text for a Windows error code.
std::string WindowsErrorText(uint32_t code);
// The local time now, and the user's time separator (":" when unknown).
TDateTime NowDateTime();
char UserTimeSeparator();

// ---- System libraries (Windows) ----
// Allows libraries to load only from the system folder, so that a DLL planted beside a
// downloaded setup.exe never runs with our rights. Called first thing in a program; a
// program that makes no window or box in this run passes false (see PreloadThemeLibrary).
void RestrictDllSearch(bool preloadTheme = true);
// Loads the theme library from the system folder, so that the load of it that a window or
// a box brings (by its bare name, the program's folder first where the search path is not
// held) finds this one. Loading it starts the display driver, which costs a process that
// never makes a window about 50 ms under Wine.
void PreloadThemeLibrary();
// Registers the common-control window classes (ICC_ flags) through comctl32 loaded at
// run time: the library is no KnownDLL, so a static import would be searched for in the
// program's folder before any code of ours runs. False when it cannot be loaded.
bool LoadCommonControls(unsigned classes);
// Loads a system library from the system folder only (never from the program's folder,
// where a planted DLL would run with the stub's rights); nullptr on failure. The library
// stays loaded for the process.
void* LoadSystemLibrary(const std::string& name);
// The address of a function of a system library, or nullptr.
void* BindSystemFunction(const std::string& library, const std::string& function);

// ---- Paths of the running executable (Windows) ----
// Its full path; with nameOnly, only its file name without the last extension.
std::string OwnExeName(bool nameOnly = false);
// Its folder with one trailing backslash.
std::string ExeDir();

// ---- Bytes (portable) ----
// The little-endian 32-bit value at p.
inline uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// ---- Texts (portable) ----
// The value of a hexadecimal digit (either letter case), -1 for any other character.
int HexDigit(char c);
// Every occurrence of what replaced by with (case-sensitive).
std::string ReplaceText(const std::string& text, const std::string& what, const std::string& with);
std::string BoolText(bool b);   // "TRUE" / "FALSE"
std::string BoolDigit(bool b);  // "1" / "0"

// "06-DEC-2026"; an out-of-range month gives an empty month part.
std::string DateText(const TDateTime& t);
// "06-DEC-2026 14:05:09"; timeSep is the user's time separator.
std::string DateTimeText(const TDateTime& t, char timeSep = ':');

constexpr int64_t kKilo = 1024;
constexpr int64_t kMega = 1048576;
// Bytes in the unit: rounded up with decimals < 1, one decimal otherwise; thousands
// separators "," with the flag. 1536 in kKilo: "2" (decimals 0), "1.5" (decimals 1).
std::string SizeText(int64_t value, int64_t unit, int decimals, bool thousands);

// Two upper-case hex digits a byte; "0x" before each with prefixed, a blank after each
// (and one more after every eighth) with spaced.
std::string HexEncode(const std::string& text, bool spaced, bool prefixed);
// Pairs of hex digits back to bytes; a pair with a foreign character gives 0xFF, "0x" 0.
std::string HexDecode(const std::string& text);

enum class TScramble { Scramble, Unscramble };
// Reversible scrambling of settings text behind the marker "Scrambled=01" and a key
// character; two scrambles of one text differ. Scrambling a marked text or unscrambling
// an unmarked one returns it unchanged. hexForm: the scrambled side is HexEncoded.
std::string ScrambleText(const std::string& text, TScramble direction, bool hexForm);
// The same with a given key (0..89) instead of a clock-seeded one, for reproducible output.
std::string ScrambleTextWithKey(const std::string& text, TScramble direction, bool hexForm,
                                int key);

// The finest clock there is (performance counter on Windows), as a generator's seed.
uint64_t ClockSeed();
// Milliseconds of a clock that never goes back (since system start on Windows).
uint64_t MonotonicMs();
// A random number in [lo, hi] (either order), from a generator reseeded from the clock.
int64_t RandomNumber(int64_t lo, int64_t hi);
std::string RandomNumberText(int64_t lo, int64_t hi);

// ---- Path texts (portable) ----
// The file-name part of a path (after its last backslash, slash or colon).
std::string ExtractFileName(const std::string& path);
// The folder part of a path, including its trailing backslash ("" when there is none).
std::string ExtractFilePath(const std::string& path);
// The file name without its last extension, or without every extension with allExtensions.
std::string FileNameWithoutExt(const std::string& path, bool allExtensions = false);
// Whether a byte begins a double-byte character in the system's ANSI code page
// (IsDBCSLeadByte on Windows; never on Linux, where the builder reads no local names).
bool IsSystemLeadByte(unsigned char c);
using TLeadByteTest = bool (*)(unsigned char);
// The position of the last backslash of the text that is a character of its own, npos
// when there is none: on a double-byte code page 0x5C is also the second byte of many
// characters (code page 932: "\x95\x5C" is one character), so the text is read from its
// start, each lead byte taking the byte after it.
size_t LastBackslash(const std::string& text, TLeadByteTest isLead = IsSystemLeadByte);
// Whether the text's last character is a backslash (not the second byte of one).
bool EndsWithBackslash(const std::string& text, TLeadByteTest isLead = IsSystemLeadByte);
// Folder normalisation: one trailing backslash removed from a text longer than 2
// characters, then exactly one appended when withBackslash ("C:\" stays "C:\"). A final
// byte 0x5C that ends a double-byte character is no backslash.
std::string TrailingBackslash(const std::string& folder, bool withBackslash,
                              TLeadByteTest isLead = IsSystemLeadByte);
// Removes one trailing backslash; a lone "\" becomes empty.
std::string StripTrailingBackslash(const std::string& folder, TLeadByteTest isLead = IsSystemLeadByte);
std::string UpperCase(std::string s);
std::string LowerCase(std::string s);
std::string TrimText(const std::string& s);
bool SameText(const std::string& a, const std::string& b);
