// A vendor's look of the stub: the icon and the version information that Explorer, the
// taskbar and the progress window show, taken from the manifest ([Package] Icon,
// [VersionInfo]) and written into the stub's resources before the package is appended.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "builder/PackWrite.h"
#include "builder/PeResources.h"

// An icon file larger than this is refused: every setup and agent would carry it.
constexpr size_t kMaxIconFile = 1 << 20;
// A version text longer than this is refused (the resource's lengths are 16 bits wide,
// and Explorer shows one line).
constexpr size_t kMaxVersionText = 256;

// The images of an .ico file: the group entries (14 bytes each, icon ids to be filled in)
// and each image's bytes. False with why when the file is no sound icon file.
struct TIconFile {
  std::vector<std::string> groupEntries;
  std::vector<std::string> images;
};
bool ParseIconFile(const std::string& bytes, TIconFile& icon, std::string& why);

// "1", "1.2", "1.2.3" or "1.2.3.4", each number 0..65535; false for anything else.
bool ParseVersionNumber(const std::string& text, uint16_t parts[4]);

// The VS_VERSIONINFO resource: fixed versions and the string table (U.S. English,
// Unicode), strings given as UTF-8. False with why when a string is not UTF-8 text.
struct TVersionInfo {
  uint16_t fileVersion[4] = {};
  uint16_t productVersion[4] = {};
  std::vector<std::pair<std::string, std::string>> strings;
};
bool BuildVersionResource(const TVersionInfo& info, std::string& resource, std::string& why);

// What the build writes into the stub, from the manifest. defaultFileName is the
// OriginalFilename when the manifest gives none (the output's file name); agent: the
// output is the product's agent (its description says so when the manifest gives none).
// False with "MANIFEST:LINE: reason"; image is then unchanged.
bool ApplyStubLook(const TManifest& manifest, const std::string& defaultFileName, bool agent,
                   std::string& image, std::string& error);

// Reads the manifest's stub and, when the manifest gives an icon or version information,
// puts the prepared bytes into manifest.input.stubImage for WritePackage. output is the
// file to be written (its name is the default OriginalFilename; an agent's is AgentExe).
bool PrepareStub(TManifest& manifest, const std::string& output, bool agent, std::string& error);
