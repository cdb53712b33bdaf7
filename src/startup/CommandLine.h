// The command line and the program version. A switch is "/" (or "-", when the name asked
// for starts with it) + name, optionally "=" + value; /OriginExe=C:\Pkg\setup.exe, /hide.
// A value runs to the next blank followed by the switch character; double quotes anywhere
// are dropped; names compare without regard to case.
#pragma once
#include <cstdint>
#include <string>

// ---- The running process (Windows) ----
// The process command line without the program name, trimmed.
std::string CommandLineParams();
std::string GetSwitchValue(const std::string& name, const std::string& def = "");
int64_t GetSwitchInt(const std::string& name, int64_t def);
bool HasSwitch(const std::string& name);
// The file version "1.2.3.4" of a file (empty: the running executable); with width > 1
// or parts < 4 each part is padded to width digits and only parts of them are kept
// (width 3, parts 2: "001.002"). Empty when the file has no version information.
std::string GetExeVersion(const std::string& file = "", int width = 1, int parts = 4);

// ---- The same rules over given texts (portable) ----
// The raw command line without the program name of the executable at exePath.
std::string CommandLineParamsOf(const std::string& rawCommandLine, const std::string& exePath);
std::string SwitchValueIn(const std::string& params, const std::string& name,
                          const std::string& def);
int64_t SwitchIntIn(const std::string& params, const std::string& name, int64_t def);
bool HasSwitchIn(const std::string& params, const std::string& name);
// The version text of the fixed file information's two 32-bit halves.
std::string FormatExeVersion(uint32_t versionMS, uint32_t versionLS, int width, int parts);
