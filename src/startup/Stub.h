// The stub's entry: start lines, role dispatch, end lines, and the process exit code of
// the run's outcome.
#pragma once

// Returns the process exit code.
int StubMain();
// Allows system libraries to load only from the system folder, so that a DLL planted
// beside a downloaded setup.exe never runs with the stub's rights. Called first thing.
void RestrictDllSearch();
