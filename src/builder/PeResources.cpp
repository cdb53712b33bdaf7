#include "builder/PeResources.h"

#include <algorithm>
#include <map>

namespace {

uint16_t Get16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t Get32(const std::string& b, size_t at) { return Get16(b, at) | static_cast<uint32_t>(Get16(b, at + 2)) << 16; }
void Put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
uint32_t AlignUp(uint32_t v, uint32_t a) { return a ? (v + a - 1) / a * a : v; }

// Where the parts of the header lie (offsets into the file).
struct TPeLayout {
  size_t pe = 0, opt = 0, sections = 0;
  uint16_t sectionCount = 0;
  uint32_t fileAlign = 0, sectionAlign = 0, dirCount = 0;
  size_t Dir(int i) const { return opt + 96 + 8 * static_cast<size_t>(i); }
  size_t Section(int i) const { return sections + 40 * static_cast<size_t>(i); }
};

constexpr int kDirSecurity = 4, kDirResource = 2, kDirBaseReloc = 5;
constexpr size_t kOptChecksum = 64;

bool ReadLayout(const std::string& img, TPeLayout& l, std::string& why) {
  if (img.size() < 0x40 || img[0] != 'M' || img[1] != 'Z') return why = "not an executable image (no MZ)", false;
  l.pe = Get32(img, 0x3C);
  if (l.pe > img.size() - 24 || img.compare(l.pe, 4, std::string("PE\0\0", 4)) != 0)
    return why = "not an executable image (no PE header)", false;
  l.sectionCount = Get16(img, l.pe + 6);
  const uint16_t optSize = Get16(img, l.pe + 20);
  l.opt = l.pe + 24;
  l.sections = l.opt + optSize;
  if (optSize < 96 || l.sections + 40 * size_t{l.sectionCount} > img.size() || Get16(img, l.opt) != 0x10B)
    return why = "not a 32-bit PE image", false;
  l.sectionAlign = Get32(img, l.opt + 32);
  l.fileAlign = Get32(img, l.opt + 36);
  l.dirCount = std::min<uint32_t>(Get32(img, l.opt + 92), (optSize - 96) / 8);
  if (l.dirCount <= kDirBaseReloc || l.fileAlign == 0 || l.sectionAlign < l.fileAlign)
    return why = "the image header is incomplete", false;
  return true;
}

// The file offset of an RVA inside a section whose bytes are in the file, with at least len
// bytes from there to the section's end (room: how many); npos when none holds it.
size_t RvaToOffset(const std::string& img, const TPeLayout& l, uint32_t rva, uint32_t len, uint32_t* room = nullptr) {
  for (int i = 0; i < l.sectionCount; ++i) {
    const uint32_t va = Get32(img, l.Section(i) + 12), raw = Get32(img, l.Section(i) + 16),
                   ptr = Get32(img, l.Section(i) + 20);
    if (rva >= va && rva - va <= raw && raw - (rva - va) >= len && uint64_t{ptr} + raw <= img.size()) {
      if (room) *room = raw - (rva - va);
      return ptr + (rva - va);
    }
  }
  return std::string::npos;
}

// ---- Reading the tree ----

struct TReader {
  const std::string& img;
  size_t base;        // file offset of the section
  uint32_t size;      // bytes of the section in the file
  uint32_t rva;       // of the section
  const TPeLayout& l;
  std::vector<TResource>& out;
  std::string why;
  uint64_t total = 0;

  bool Fail(const std::string& w) { return why = "the resource tree is damaged: " + w, false; }

  bool Id(uint32_t field, TResId& id) {
    if (!(field & 0x80000000u)) {
      id = ResNumber(static_cast<uint16_t>(field));
      return true;
    }
    const uint32_t at = field & 0x7FFFFFFFu;
    if (at + 2 > size) return Fail("a name lies outside the section");
    const uint16_t n = Get16(img, base + at);
    if (at + 2 + 2 * uint32_t{n} > size) return Fail("a name runs past the section");
    id.named = true;
    id.name.clear();
    for (uint16_t k = 0; k < n; ++k) id.name += static_cast<char16_t>(Get16(img, base + at + 2 + 2 * k));
    return true;
  }

  // Level 0 types, 1 names, 2 languages; the path so far is in res.
  bool Directory(uint32_t at, int level, TResource res) {
    if (at + 16 > size) return Fail("a directory lies outside the section");
    const uint32_t count = uint32_t{Get16(img, base + at + 12)} + Get16(img, base + at + 14);
    if (at + 16 + 8 * count > size) return Fail("a directory runs past the section");
    for (uint32_t k = 0; k < count; ++k) {
      const size_t e = base + at + 16 + 8 * k;
      const uint32_t nameField = Get32(img, e), target = Get32(img, e + 4);
      if (level == 0 && !Id(nameField, res.type)) return false;
      if (level == 1 && !Id(nameField, res.name)) return false;
      if (level == 2) res.lang = static_cast<uint16_t>(nameField);
      const bool sub = target & 0x80000000u;
      if (sub != (level < 2)) return Fail("the tree is not three levels deep");
      if (sub ? !Directory(target & 0x7FFFFFFFu, level + 1, res) : !Data(target, res)) return false;
    }
    return true;
  }

  bool Data(uint32_t at, TResource res) {
    if (at + 16 > size) return Fail("a data entry lies outside the section");
    const uint32_t dataRva = Get32(img, base + at), len = Get32(img, base + at + 4);
    res.codePage = Get32(img, base + at + 8);
    const size_t off = RvaToOffset(img, l, dataRva, len);
    if (off == std::string::npos) return Fail("resource data lies outside the image");
    // Entries may share subtrees and data: a tree that fans out past any real program's
    // is refused rather than copied without end.
    total += len;
    if (out.size() >= 16384 || total > (uint64_t{64} << 20)) return Fail("it holds too many resources");
    res.data = img.substr(off, len);
    out.push_back(res);
    return true;
  }
};

// ---- Writing the tree ----

// Named entries first, in case-blind order of their names, then numbers in ascending order.
bool IdLess(const TResId& a, const TResId& b) {
  if (a.named != b.named) return a.named;
  if (!a.named) return a.id < b.id;
  auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                      [&](char16_t x, char16_t y) { return up(x) < up(y); });
}

struct TIdOrder {
  bool operator()(const TResId& a, const TResId& b) const { return IdLess(a, b); }
};
using TLangs = std::map<uint16_t, const TResource*>;
using TNames = std::map<TResId, TLangs, TIdOrder>;
using TTypes = std::map<TResId, TNames, TIdOrder>;

}  // namespace

TResId ResNumber(uint16_t id) {
  TResId r;
  r.id = id;
  return r;
}

TResId ResName(const std::string& ascii) {
  TResId r;
  r.named = true;
  for (char c : ascii) r.name += static_cast<char16_t>(static_cast<unsigned char>(c));
  return r;
}

bool ReadResources(const std::string& image, std::vector<TResource>& resources, std::string& why) {
  resources.clear();
  TPeLayout l;
  if (!ReadLayout(image, l, why)) return false;
  const uint32_t rva = Get32(image, l.Dir(kDirResource));
  if (rva == 0) return true;
  // The tree may use the whole rest of its section.
  uint32_t room = 0;
  const size_t base = RvaToOffset(image, l, rva, 16, &room);
  if (base == std::string::npos) return why = "the resource directory lies outside the image", false;
  TReader r{image, base, room, rva, l, resources, {}, 0};
  if (!r.Directory(0, 0, TResource{})) return why = r.why, false;
  return true;
}

std::string BuildResourceSection(const std::vector<TResource>& resources, uint32_t sectionRva) {
  TTypes types;
  for (const auto& r : resources) types[r.type][r.name][r.lang] = &r;
  // Sizes of the parts, in the order they are written: directories, data entries, names,
  // data.
  uint32_t dirBytes = 16 + 8 * static_cast<uint32_t>(types.size()), entries = 0;
  std::map<std::u16string, uint32_t> names;
  auto noteName = [&](const TResId& id) { if (id.named) names.emplace(id.name, 0); };
  for (const auto& [type, byName] : types) {
    noteName(type);
    dirBytes += 16 + 8 * static_cast<uint32_t>(byName.size());
    for (const auto& [name, byLang] : byName) {
      noteName(name);
      dirBytes += 16 + 8 * static_cast<uint32_t>(byLang.size());
      entries += static_cast<uint32_t>(byLang.size());
    }
  }
  uint32_t at = dirBytes + 16 * entries;
  for (auto& [name, pos] : names) {
    pos = at;
    at += 2 + 2 * static_cast<uint32_t>(name.size());
  }
  at = AlignUp(at, 8);
  std::string s(at, '\0');
  for (auto& [name, pos] : names) {
    Put16(s, pos, static_cast<uint16_t>(name.size()));
    for (size_t k = 0; k < name.size(); ++k) Put16(s, pos + 2 + 2 * k, name[k]);
  }
  uint32_t nextDir = 0, nextEntry = dirBytes;
  auto field = [&](const TResId& id) { return id.named ? 0x80000000u | names[id.name] : uint32_t{id.id}; };
  // A directory header and its entries; fill(k) gives entry k's name field and target.
  auto directory = [&](uint32_t pos, const auto& children, auto target) {
    uint16_t named = 0, numbered = 0;
    for (const auto& c : children) (c.first.named ? named : numbered)++;
    Put16(s, pos + 12, named);
    Put16(s, pos + 14, numbered);
    uint32_t e = pos + 16;
    for (const auto& c : children) {
      Put32(s, e, field(c.first));
      Put32(s, e + 4, target(c.second));
      e += 8;
    }
  };
  const uint32_t root = nextDir;
  nextDir += 16 + 8 * static_cast<uint32_t>(types.size());
  directory(root, types, [&](const TNames& byName) {
    const uint32_t pos = nextDir;
    nextDir += 16 + 8 * static_cast<uint32_t>(byName.size());
    directory(pos, byName, [&](const TLangs& byLang) {
      const uint32_t langPos = nextDir;
      nextDir += 16 + 8 * static_cast<uint32_t>(byLang.size());
      Put16(s, langPos + 14, static_cast<uint16_t>(byLang.size()));
      uint32_t e = langPos + 16;
      for (const auto& [lang, res] : byLang) {
        const uint32_t entry = nextEntry;
        nextEntry += 16;
        const uint32_t dataAt = static_cast<uint32_t>(s.size());
        s += res->data;
        s.resize(AlignUp(static_cast<uint32_t>(s.size()), 8), '\0');
        Put32(s, entry, sectionRva + dataAt);
        Put32(s, entry + 4, static_cast<uint32_t>(res->data.size()));
        Put32(s, entry + 8, res->codePage);
        Put32(s, e, lang);
        Put32(s, e + 4, entry);
        e += 8;
      }
      return 0x80000000u | langPos;
    });
    return 0x80000000u | pos;
  });
  return s;
}

bool ReplaceResources(std::string& image, const std::vector<TResource>& resources, std::string& why) {
  TPeLayout l;
  if (!ReadLayout(image, l, why)) return false;
  if (Get32(image, l.Dir(kDirSecurity)) || Get32(image, l.Dir(kDirSecurity) + 4))
    return why = "the stub is already signed: its resources cannot change (sign after building)", false;
  const uint32_t rsrcRva = Get32(image, l.Dir(kDirResource));
  int rsrc = -1, last = -1;
  uint32_t fileEnd = 0;
  for (int i = 0; i < l.sectionCount; ++i) {
    const size_t h = l.Section(i);
    if (Get32(image, h + 12) == rsrcRva && rsrcRva) rsrc = i;
    if (Get32(image, h + 16)) fileEnd = std::max(fileEnd, Get32(image, h + 20) + Get32(image, h + 16));
    if (last < 0 || Get32(image, h + 12) > Get32(image, l.Section(last) + 12)) last = i;
  }
  if (rsrc < 0) return why = "the stub has no resource section of its own", false;
  if (fileEnd != image.size()) return why = "the stub has bytes behind its last section", false;
  // Behind the resources only the relocations may follow, in the file as in memory.
  const uint32_t relocRva = Get32(image, l.Dir(kDirBaseReloc));
  std::vector<int> after;
  for (int i = 0; i < l.sectionCount; ++i)
    if (i != rsrc && Get32(image, l.Section(i) + 12) > rsrcRva) after.push_back(i);
  int reloc = -1;
  if (after.size() == 1) {
    const size_t h = l.Section(after[0]);
    if (relocRva >= Get32(image, h + 12) && relocRva - Get32(image, h + 12) < std::max(Get32(image, h + 8), 1u) &&
        Get32(image, h + 20) >= Get32(image, l.Section(rsrc) + 20))
      reloc = after[0];
  }
  if (after.size() > 1 || (after.size() == 1 && reloc < 0))
    return why = "the stub's resources are not its last section (only relocations may follow them)", false;

  const size_t rh = l.Section(rsrc);
  const uint32_t rsrcPtr = Get32(image, rh + 20), oldRaw = Get32(image, rh + 16);
  std::string section = BuildResourceSection(resources, rsrcRva);
  const uint32_t vsize = static_cast<uint32_t>(section.size());
  const uint32_t raw = AlignUp(vsize, l.fileAlign);
  section.resize(raw, '\0');
  std::string relocBytes;
  uint32_t relocOldRva = 0;
  if (reloc >= 0) {
    const size_t h = l.Section(reloc);
    relocOldRva = Get32(image, h + 12);
    relocBytes = image.substr(Get32(image, h + 20), Get32(image, h + 16));
  }
  std::string out = image.substr(0, rsrcPtr) + section + relocBytes;
  Put32(out, rh + 8, vsize);
  Put32(out, rh + 16, raw);
  Put32(out, l.Dir(kDirResource) + 4, vsize);
  uint32_t end = rsrcRva + AlignUp(vsize, l.sectionAlign);
  if (reloc >= 0) {
    const size_t h = l.Section(reloc);
    const uint32_t relocRva2 = end;
    Put32(out, h + 12, relocRva2);
    Put32(out, h + 20, rsrcPtr + raw);
    Put32(out, l.Dir(kDirBaseReloc), relocRva - relocOldRva + relocRva2);
    end = relocRva2 + AlignUp(std::max(Get32(image, h + 8), Get32(image, h + 16)), l.sectionAlign);
  }
  Put32(out, l.opt + 56, end);  // SizeOfImage
  // SizeOfInitializedData counts the raw bytes of initialised sections, the resources among them.
  Put32(out, l.opt + 8, Get32(image, l.opt + 8) - oldRaw + raw);
  Put32(out, l.opt + kOptChecksum, 0);
  Put32(out, l.opt + kOptChecksum, PeChecksum(out));
  image.swap(out);
  return true;
}

uint32_t PeChecksum(const std::string& image) {
  TPeLayout l;
  std::string why;
  const size_t skip = ReadLayout(image, l, why) ? l.opt + kOptChecksum : std::string::npos;
  uint64_t sum = 0;
  for (size_t i = 0; i < image.size(); i += 2) {
    if (i == skip || i == skip + 2) continue;
    uint32_t word = static_cast<uint8_t>(image[i]);
    if (i + 1 < image.size()) word |= static_cast<uint32_t>(static_cast<uint8_t>(image[i + 1])) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + image.size());
}
