// Arbitrary bytes as a vendor's icon file and as a stub image: the icon parser and the
// resource reader never read outside the bytes; a tree the reader accepts is written anew
// and reads back as the same resources.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "builder/PeResources.h"
#include "builder/StubLook.h"

namespace {

std::string Id(const TResId& id) {
  return id.named ? "n" + std::string(reinterpret_cast<const char*>(id.name.data()), 2 * id.name.size())
                  : "i" + std::to_string(id.id);
}
std::string Key(const TResource& r) { return Id(r.type) + "|" + Id(r.name) + "|" + std::to_string(r.lang); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string why;
  TIconFile icon;
  if (ParseIconFile(bytes, icon, why) && icon.images.size() != icon.groupEntries.size()) std::abort();
  uint16_t parts[4];
  (void)ParseVersionNumber(bytes, parts);
  std::vector<TResource> resources;
  if (!ReadResources(bytes, resources, why)) return 0;
  std::string image = bytes;
  if (!ReplaceResources(image, resources, why)) return 0;
  // The writer keeps one resource per type, name and language (the last of a repeated one),
  // in the tree's order.
  std::map<std::string, const TResource*> expected;
  for (const auto& r : resources) expected[Key(r)] = &r;
  std::vector<TResource> again;
  if (!ReadResources(image, again, why) || again.size() != expected.size()) std::abort();
  for (const auto& r : again) {
    auto it = expected.find(Key(r));
    if (it == expected.end() || it->second->data != r.data || it->second->codePage != r.codePage) std::abort();
  }
  return 0;
}
