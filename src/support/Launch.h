// Starting another program: the one way the stub starts a process (its engine, its own
// copies, the product after an update). The command-line rules are plain text and live
// here; starting and waiting are in Launch_win.h.
#pragma once
#include <cstdint>
#include <string>

// What a start came to: the exit code of a program that ran to its end, or the Windows
// error that kept it from starting (and 0 when it started).
struct TLaunchResult {
  bool started = false;
  uint32_t exitCode = 0;
  uint32_t windowsError = 0;
};

// The program path as it is started: surrounding blanks and one pair of surrounding
// quotes dropped (a path read from a settings file may come quoted); empty when a quote
// is left inside, which no path holds and which would split the command line.
std::string LaunchProgramPath(const std::string& program);

// The command line for a program and its parameters: the program always quoted, so that
// "C:\Program Files\P\X_Agent.exe" never lets Windows try "C:\Program.exe" first; the
// parameters (already command-line text) after one blank, none when they are blank.
// Empty when the program path is (see LaunchProgramPath).
std::string LaunchCommandLine(const std::string& program, const std::string& params);
