// The stub's entry: start lines, role dispatch, end lines, and the process exit code of
// the run's outcome.
#pragma once

// Returns the process exit code.
int StubMain();
// Ends the run at once after an error that cannot be returned (allocation failure in a
// stub built without exceptions): the trace line with `what`, the temp folder removed, the
// end lines and the InternalError exit code.
[[noreturn]] void EndRunOnFatalError(const char* what);
