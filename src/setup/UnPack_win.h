// The extraction as the setup flow calls it on Windows (UnPack_win.cpp).
#pragma once
#include <string>

#include "package/UnPack.h"

// The bar-driving sink: event 0 resets the bars to the maximum, event 1 steps them.
using TUnpackProgress = void (*)(int event, int maximum);

// What the disk prompts and the agent copy need.
struct TExtractPrompts {
  std::string agentFileName;  // not empty: write an update agent copy under this name
  TUnpackProgress progress = nullptr;
  std::string diskPrompt;     // with "<DISK_NUM>"
  std::string title;
  std::string buttons;
  int charset = 0;
};

// Extracts the package (part 1 at packagePath) into the target folder, asking for
// missing parts (and for every part when forcePrompt is set). The result says whether
// every part passed its checksum, which engine entry to start, and whether a damaged
// entry stopped the extraction.
TExtractResult ExtractPackage(const std::string& packagePath, const std::string& targetFolder,
                              const TExtractPrompts& prompts, bool forcePrompt);
