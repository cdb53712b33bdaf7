// Starting a program and waiting for it, through CreateProcess with the program's path
// given on its own (never searched for) and the Windows error carried out.
#pragma once
#include <string>

#include "support/Handles_win.h"
#include "support/Launch.h"

struct TLaunch {
  std::string program;      // the file started; never searched for along the path
  std::string params;       // what follows the quoted program on its command line
  std::string commandLine;  // instead of program and params: a whole line kept as it is,
                            // for a program that expects its own form of it
  std::string folder;       // its working folder; empty: this process's
  bool shown = false;       // a window shown normally, or hidden
};

// Starts the program; the process handle, or an empty one with the Windows error in
// *windowsError (which is 0 after a start).
TKernelHandle StartProcess(const TLaunch& launch, uint32_t* windowsError);
// Starts the program and lets it run on by itself.
TLaunchResult StartDetached(const TLaunch& launch);
// Waits for the process to end while this thread's windows stay alive (messages are
// dispatched as they come); its exit code. The handle is asked, not the exit code: a
// program that ends with 259 ("still active") must not keep us waiting.
TLaunchResult WaitForProcess(const TKernelHandle& process);
