/*
 * Gives the packed stub the vendor's look: it reads the stub's resources, replaces the main icon
 * group and its images with those of a .ico file, builds a version resource from the manifest's
 * [VersionInfo] lines, and writes the list back with ReplaceResources. PrepareStub drives it,
 * reading the stub and choosing the file name, then storing the new image in the pack input. The
 * small helpers read and write little-endian numbers and build the nested nodes of the version
 * tree.
 */
#include "builder/StubLook.h"

#include <algorithm>
#include <cstdio>

#include "support/StdFile.h"
#include "support/Utils.h"
#include "support/VnSUB.h"

namespace {

uint16_t Get16(const std::string& b, size_t at) {
  // Little-endian: bytes 28 00 give 40.
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t Get32(const std::string& b, size_t at) { return Get16(b, at) | static_cast<uint32_t>(Get16(b, at + 2)) << 16; }
void Add16(std::string& b, uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}
void Add32(std::string& b, uint32_t v) {
  Add16(b, static_cast<uint16_t>(v));
  Add16(b, static_cast<uint16_t>(v >> 16));
}
void Set16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
void Pad4(std::string& b) {
  while (b.size() % 4) b += '\0';
}

// UTF-8 to UTF-16; false for bytes that are not UTF-8 (a manifest saved in a code page).
bool Utf16(const std::string& s, std::u16string& out) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // n counts the continuation bytes a lead byte promises; a stray continuation byte or 0xF8 and
    // above give -1.
    const int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    // i + n must lie inside the text, so a sequence cut at the end is refused.
    if (n < 0 || i + n >= s.size()) return false;
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    uint32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and surrogate
    // halves.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      // Above U+FFFF a pair is written: U+1F600 leaves 0xF600, giving D83D then DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n + 1;
  }
  return true;
}

void AddText(std::string& b, const std::u16string& t) {
  for (char16_t c : t) Add16(b, c);
  // Keys and values in the version tree end with a zero character.
  Add16(b, 0);
}

// One node of the version tree: length, value length, type, key, padding, value, padding,
// children; the length is filled in once the node is complete.
std::string Node(const std::u16string& key, const std::string& value, uint16_t valueLength, bool text,
                 const std::string& children) {
  std::string b;
  Add16(b, 0);
  Add16(b, valueLength);
  Add16(b, text ? 1 : 0);
  AddText(b, key);
  Pad4(b);
  b += value;
  if (!children.empty()) {
    Pad4(b);
    b += children;
  }
  // The length covers header, key, value and children but not the padding a caller adds after the
  // node.
  Set16(b, 0, static_cast<uint16_t>(b.size()));
  return b;
}

// Widens byte by byte, so it suits only ASCII keys.
std::u16string U(const char* ascii) { return std::u16string(ascii, ascii + std::char_traits<char>::length(ascii)); }

bool ReadWhole(const std::string& path, size_t limit, std::string& bytes, bool& tooLarge) {
  tooLarge = false;
  TFilePtr f = OpenStdFile(path, "rb");
  if (!f) return false;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) {
    bytes.append(buf, n);
    // Returns as soon as the limit is passed, so an oversized file is never read whole.
    if (bytes.size() > limit) return tooLarge = true, false;
  }
  return !std::ferror(f.get());
}

const char* const kVersionKeys[] = {"CompanyName",   "FileDescription", "ProductName",     "ProductVersion",
                                    "FileVersion",   "LegalCopyright",  "OriginalFilename"};

}  // namespace

bool ParseIconFile(const std::string& b, TIconFile& icon, std::string& why) {
  // icon is cleared first and filled only on success, so a failure leaves it empty.
  icon = TIconFile{};
  TIconFile parsed;
  if (b.size() < 6 || Get16(b, 0) != 0 || (Get16(b, 2) != 1 && Get16(b, 2) != 2))
    return why = "is not an icon file (.ico)", false;
  if (Get16(b, 2) == 2) return why = "is a cursor file, not an icon file (.ico)", false;
  const uint16_t count = Get16(b, 4);
  if (count == 0) return why = "holds no image", false;
  // Each image has a 16-byte directory entry after the 6-byte header: 3 images need 54 bytes.
  if (6 + 16 * size_t{count} > b.size()) return why = "is cut short: its directory runs past the file", false;
  for (uint16_t k = 0; k < count; ++k) {
    const size_t e = 6 + 16 * size_t{k};
    const uint32_t size = Get32(b, e + 8), at = Get32(b, e + 12);
    const std::string n = "image " + std::to_string(k + 1);
    // Writing size > b.size() - at avoids overflow in at + size; an image may not start inside the
    // directory.
    if (size < 8 || at < 6 + 16 * size_t{count} || at > b.size() || size > b.size() - at)
      return why = "is damaged: " + n + " lies outside the file", false;
    const std::string data = b.substr(at, size);
    const bool png = data.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
    // A bitmap image starts with a header whose size field is 40.
    if (!png && Get32(data, 0) != 40) return why = "is damaged: " + n + " is neither a bitmap nor a PNG image", false;
    // The group entry is the directory entry with the image's id in place of its offset.
    parsed.groupEntries.push_back(b.substr(e, 12) + std::string(2, '\0'));
    parsed.images.push_back(data);
  }
  icon = parsed;
  return true;
}

bool ParseVersionNumber(const std::string& text, uint16_t parts[4]) {
  uint16_t v[4] = {};
  int n = 0;
  size_t i = 0;
  while (true) {
    // A part must start with a digit: "2.", ".2", "2..1" and a fifth part all fail.
    if (n == 4 || i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    uint32_t x = 0;
    for (size_t digits = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      // A sixth digit is refused before it can overflow; "65536" passes here and fails the range
      // test.
      if (digits == 5) return false;
      x = x * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    if (x > 0xFFFF) return false;
    v[n++] = static_cast<uint16_t>(x);
    if (i == text.size()) break;
    if (text[i++] != '.') return false;
  }
  // Missing parts stay 0 and parts is written only on success: "2.1" gives 2,1,0,0.
  std::copy(v, v + 4, parts);
  return true;
}

bool BuildVersionResource(const TVersionInfo& info, std::string& resource, std::string& why) {
  std::string strings;
  for (const auto& [key, value] : info.strings) {
    std::u16string k, v;
    if (!Utf16(key, k) || !Utf16(value, v)) return why = key + " is not UTF-8 text", false;
    std::string bytes;
    AddText(bytes, v);
    // For text the value length counts characters with the terminator, not bytes.
    strings += Node(k, bytes, static_cast<uint16_t>(v.size() + 1), true, {});
    Pad4(strings);
  }
  std::string fixed;
  const uint16_t* f = info.fileVersion;
  const uint16_t* p = info.productVersion;
  for (uint32_t v : {0xFEEF04BDu, 0x00010000u, uint32_t{f[0]} << 16 | f[1], uint32_t{f[2]} << 16 | f[3],
                     uint32_t{p[0]} << 16 | p[1], uint32_t{p[2]} << 16 | p[3], 0x3Fu, 0u,
                     0x00040004u /* VOS_NT_WINDOWS32 */, 1u /* VFT_APP */, 0u, 0u, 0u})
    Add32(fixed, v);
  // The table key is language 0409 with code page 04b0, that is 1200, the pair written in
  // Translation.
  std::string table = Node(U("040904b0"), {}, 0, true, strings);
  Pad4(table);
  std::string translation;
  Add16(translation, 0x0409);
  Add16(translation, 1200);
  std::string var = Node(U("Translation"), translation, 4, false, {});
  std::string children = Node(U("StringFileInfo"), {}, 0, true, table);
  Pad4(children);
  children += Node(U("VarFileInfo"), {}, 0, true, var);
  resource = Node(U("VS_VERSION_INFO"), fixed, static_cast<uint16_t>(fixed.size()), false, children);
  // The outer node's 16-bit length cannot hold more.
  if (resource.size() > 0xFFFF) return why = "the version information is too long", false;
  return true;
}

bool ApplyStubLook(const TManifest& manifest, const std::string& defaultFileName, bool agent,
                   std::string& image, std::string& error) {
  const TStubLookSource& src = manifest.look;
  // With nothing to apply the image is left untouched.
  if (src.icon.empty() && !src.hasVersionInfo) return true;
  auto fail = [&](int line, const std::string& why) {
    error = src.manifestPath;
    if (line) error.append(":").append(std::to_string(line));
    error += ": ";
    error += why;
    return false;
  };
  std::vector<TResource> res;
  std::string why;
  if (!ReadResources(image, res, why)) return fail(0, "the stub: " + why);

  if (!src.icon.empty()) {
    std::string bytes;
    bool tooLarge = false;
    if (!ReadWhole(src.icon, kMaxIconFile, bytes, tooLarge))
      return fail(src.iconLine, tooLarge ? "the icon " + src.icon + " is larger than " + std::to_string(kMaxIconFile) +
                                               " bytes"
                                         : "cannot read the icon " + src.icon);
    TIconFile icon;
    if (!ParseIconFile(bytes, icon, why)) return fail(src.iconLine, "the icon " + src.icon + " " + why);
    // The stub's main icon group ("MainIcon", the one the window and Explorer show) is
    // replaced with its images; other icons stay.
    const TResId group = ResName("MAINICON");
    auto isMain = [&](const TResource& r) { return r.type == ResNumber(kRtGroupIcon) && r.name == group; };
    auto main = std::find_if(res.begin(), res.end(), isMain);
    uint16_t lang = 1033;
    std::vector<uint16_t> oldIds;
    if (main != res.end()) {
      lang = main->lang;
      // A group holds a 6-byte header and 14-byte entries whose last two bytes are the image id;
      // those ids mark the stub's old images for removal.
      for (size_t at = 6; at + 14 <= main->data.size(); at += 14) oldIds.push_back(Get16(main->data, at + 12));
    }
    res.erase(std::remove_if(res.begin(), res.end(),
                             [&](const TResource& r) {
                               return isMain(r) || (r.type == ResNumber(kRtIcon) && !r.name.named &&
                                                    std::count(oldIds.begin(), oldIds.end(), r.name.id));
                             }),
              res.end());
    // New ids start above the highest numbered icon left: with 1, 2 and 5 remaining, images get 6,
    // 7 and so on.
    uint16_t nextId = 1;
    for (const auto& r : res)
      if (r.type == ResNumber(kRtIcon) && !r.name.named) nextId = std::max<uint16_t>(nextId, r.name.id + 1);
    // Group header: reserved 0 and type 1, followed by the image count.
    TResource g{ResNumber(kRtGroupIcon), group, lang, 0, std::string("\0\0\1\0", 4)};
    g.data += static_cast<char>(icon.images.size() & 0xFF);
    g.data += static_cast<char>(icon.images.size() >> 8);
    for (size_t k = 0; k < icon.images.size(); ++k) {
      const uint16_t id = static_cast<uint16_t>(nextId + k);
      std::string entry = icon.groupEntries[k];
      Set16(entry, 12, id);
      g.data += entry;
      res.push_back(TResource{ResNumber(kRtIcon), ResNumber(id), lang, 0, icon.images[k]});
    }
    res.push_back(g);
  }

  if (src.hasVersionInfo) {
    TVersionInfo info;
    auto value = [&](const char* key) -> const TManifestLine* {
      for (const auto& l : src.versionInfo)
        if (LowerCase(l.key) == LowerCase(key)) return &l;
      return nullptr;
    };
    // Every line is checked, including keys not written into the resource.
    for (const auto& l : src.versionInfo) {
      if (l.value.size() > kMaxVersionText)
        return fail(l.line, l.key + " is longer than " + std::to_string(kMaxVersionText) + " characters");
      if (std::any_of(l.value.begin(), l.value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return fail(l.line, l.key + " holds a control character");
      std::u16string ignored;
      if (!Utf16(l.value, ignored)) return fail(l.line, l.key + " is not UTF-8 text (save the manifest as UTF-8)");
    }
    const TManifestLine* fv = value("FileVersion");
    const TManifestLine* pv = value("ProductVersion");
    // 757 guarantees one of the two, so at 772 and 773 the missing key's partner exists.
    if (!fv && !pv) return fail(src.versionInfoLine, "[VersionInfo] needs ProductVersion or FileVersion");
    for (const TManifestLine* v : {fv, pv})
      if (v && !ParseVersionNumber(v->value, v == fv ? info.fileVersion : info.productVersion))
        return fail(v->line, v->key + " must be up to four numbers 0..65535 separated by dots, such as 2.1.0.7");
    if (!fv) std::copy(info.productVersion, info.productVersion + 4, info.fileVersion);
    if (!pv) std::copy(info.fileVersion, info.fileVersion + 4, info.productVersion);
    // Keys the manifest leaves out are filled from what it says elsewhere, never with the
    // tool's own name.
    const std::string product = value("ProductName") ? value("ProductName")->value : src.productName;
    for (const char* key : kVersionKeys) {
      std::string text = value(key) ? value(key)->value : std::string();
      const std::string k = key;
      if (!value(key)) {
        if (k == "ProductName") text = product;
        // With ProductName "Tool", an agent reads "Tool Update Agent" and a setup "Tool Setup".
        if (k == "FileDescription" && !product.empty()) text = product + (agent ? " Update Agent" : " Setup");
        if (k == "FileVersion") text = value("ProductVersion")->value;
        if (k == "ProductVersion") text = value("FileVersion")->value;
        if (k == "OriginalFilename") text = defaultFileName;
      }
      // Empty texts are left out, not written as empty strings.
      if (!text.empty()) info.strings.emplace_back(key, text);
    }
    TResource v{ResNumber(kRtVersion), ResNumber(1), 1033, 0, {}};
    if (!BuildVersionResource(info, v.data, why)) return fail(src.versionInfoLine, why);
    // The new resource keeps the language of the stub's version resource, if there is one.
    for (auto& r : res)
      if (r.type == ResNumber(kRtVersion)) v.lang = r.lang;
    res.erase(std::remove_if(res.begin(), res.end(), [](const TResource& r) { return r.type == ResNumber(kRtVersion); }),
              res.end());
    res.push_back(v);
  }

  // Works on a copy so the image is unchanged when replacing fails.
  std::string out = image;
  if (!ReplaceResources(out, res, why)) return fail(0, why);
  image.swap(out);
  return true;
}

bool PrepareStub(TManifest& manifest, const std::string& output, bool agent, std::string& error) {
  TPackInput& input = manifest.input;
  if ((manifest.look.icon.empty() && !manifest.look.hasVersionInfo) || input.stubPath.empty()) return true;
  std::string why, image;
  bool tooLarge = false;
  if (!CheckStubImage(input.stubPath, why)) return error = why, false;
  // The stub is read up to 64 MiB.
  if (!ReadWhole(input.stubPath, size_t{64} << 20, image, tooLarge)) return error = "cannot read the stub " + input.stubPath, false;
  // Without a separator npos + 1 is 0, so the whole output name is kept.
  std::string name = output.substr(output.find_last_of("/\\") + 1);
  const std::string agentName = SUB::Item(input.settingsBlock, 2, "");
  // When building an agent, a nonempty item 2 of the settings block replaces that name.
  if (agent && !agentName.empty()) name = agentName;
  if (!ApplyStubLook(manifest, name, agent, image, error)) return false;
  input.stubImage.swap(image);
  return true;
}
