// The resource section of a 32-bit PE image, read into a flat list and written anew: the
// builder puts a vendor's icon and version information into the stub it packs. Portable:
// both builders (Linux and Windows) run it on the stub's bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t kRtIcon = 3;
constexpr uint16_t kRtGroupIcon = 14;
constexpr uint16_t kRtVersion = 16;

// A type or name of the resource tree: a number, or a text (UTF-16) when named.
struct TResId {
  bool named = false;
  uint16_t id = 0;
  std::u16string name;
  bool operator==(const TResId& o) const { return named == o.named && (named ? name == o.name : id == o.id); }
};
TResId ResNumber(uint16_t id);
TResId ResName(const std::string& ascii);

struct TResource {
  TResId type, name;
  uint16_t lang = 0;
  uint32_t codePage = 0;
  std::string data;
};

// Every resource of the image (type, name, language order). False with why when the
// image is no 32-bit PE or its resource tree is damaged; an image without resources
// gives an empty list.
bool ReadResources(const std::string& image, std::vector<TResource>& resources, std::string& why);

// The bytes of a resource section that starts at the given RVA.
std::string BuildResourceSection(const std::vector<TResource>& resources, uint32_t sectionRva);

// Replaces the image's resource section with one holding these resources. The section
// keeps its address; a base-relocation section behind it moves up (nothing but its
// directory entry names it). The header stays where it is (the stub's "PE" at 0x100), and
// sizes, alignment and the checksum are set anew. Refused: a signed image, bytes behind
// the last section, or sections other than the relocations behind the resources.
bool ReplaceResources(std::string& image, const std::vector<TResource>& resources, std::string& why);

// The PE checksum of an image (the field itself counted as zero), as the loader and
// signing tools compute it.
uint32_t PeChecksum(const std::string& image);
