// The vendor's look of a setup: icon files and version numbers as the builder checks them,
// and the texts that name the product where the manifest leaves them out. The written
// resources themselves are read back by independent readers in tests/e2e/test_vendor_look.py.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "builder/PackWrite.h"
#include "builder/StubLook.h"
#include "language/LangRes0.h"

namespace {

std::string Le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(static_cast<uint16_t>(v)) + Le16(static_cast<uint16_t>(v >> 16)); }

// An .ico file: the header, one directory entry per image, the images.
std::string Ico(const std::vector<std::string>& images, uint16_t type = 1) {
  std::string head = Le16(0) + Le16(type) + Le16(static_cast<uint16_t>(images.size())), body;
  uint32_t at = 6 + 16 * static_cast<uint32_t>(images.size());
  for (const auto& img : images) {
    head += std::string("\x20\x20\x00\x00", 4) + Le16(1) + Le16(32) + Le32(static_cast<uint32_t>(img.size())) + Le32(at);
    at += static_cast<uint32_t>(img.size());
    body += img;
  }
  return head + body;
}

const std::string kBitmap = Le32(40) + std::string(100, '\x11');
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(60, '\x22');

TEST(StubLookIcon, SoundFilesGiveTheirImagesAndBadOnesAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t images;  // 0: refused
    const char* why;
  } cases[] = {
      {"bitmap and PNG images", Ico({kBitmap, kPng}), 2, ""},
      {"a PNG file, not an icon", kPng, 0, "is not an icon file"},
      {"a cursor file", Ico({kBitmap}, 2), 0, "is a cursor file"},
      {"no image", Ico({}), 0, "holds no image"},
      {"directory cut short", Ico({kBitmap}).substr(0, 12), 0, "is cut short"},
      {"image cut short", Ico({kBitmap}).substr(0, 60), 0, "image 1 lies outside the file"},
      {"image of text", Ico({kBitmap, std::string(64, 'x')}), 0, "image 2 is neither a bitmap nor a PNG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIconFile icon;
    std::string why;
    EXPECT_EQ(ParseIconFile(c.bytes, icon, why), c.images > 0);
    EXPECT_EQ(icon.images.size(), c.images);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    if (c.images) {
      // A group entry is the directory entry with room for the icon's id instead of its offset.
      EXPECT_EQ(icon.groupEntries[0], Ico({kBitmap, kPng}).substr(6, 12) + std::string(2, '\0'));
      EXPECT_EQ(icon.images[1], kPng);
    }
  }
}

TEST(StubLookVersion, NumbersAreUpToFourPartsOfSixteenBits) {
  struct Case {
    const char* text;
    bool ok;
    uint16_t parts[4];
  } cases[] = {
      {"2.1.0.7", true, {2, 1, 0, 7}}, {"3", true, {3, 0, 0, 0}},         {"65535.0.1", true, {65535, 0, 1, 0}},
      {"", false, {}},                 {"1.2.3.4.5", false, {}},          {"65536", false, {}},
      {"1..2", false, {}},             {"1.2.", false, {}},               {"v1.2", false, {}},
      {"1.2 beta", false, {}},         {"-1.0", false, {}},               {"0000000001", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint16_t parts[4] = {9, 9, 9, 9};
    EXPECT_EQ(ParseVersionNumber(c.text, parts), c.ok);
    if (c.ok) EXPECT_EQ(std::vector<uint16_t>(parts, parts + 4), std::vector<uint16_t>(c.parts, c.parts + 4));
  }
}

TEST(StubLookVersion, TextThatIsNotUtf8IsRefused) {
  TVersionInfo info;
  std::string res, why;
  info.strings = {{"CompanyName", "Vendor F\xc3\xbcnf"}};
  EXPECT_TRUE(BuildVersionResource(info, res, why)) << why;
  for (const char* bad : {"Vendor F\xfcnf", "\xc3", "\xed\xa0\x80" /* a lone surrogate */, "\xc0\xaf"}) {
    info.strings = {{"CompanyName", bad}};
    EXPECT_FALSE(BuildVersionResource(info, res, why)) << bad;
    EXPECT_EQ(why, "CompanyName is not UTF-8 text");
  }
}

class ManifestTexts : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = "/tmp/melvox-stublook-" + std::to_string(getpid());
    ASSERT_EQ(0, std::system(("rm -rf " + dir_ + " && mkdir -p " + dir_).c_str()));
    std::ofstream(dir_ + "/a.txt") << "a";
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  // The language sections of the package a manifest makes.
  std::vector<std::string> Sections(const std::string& manifest) {
    std::ofstream(dir_ + "/m.ini") << manifest << "[Files]\na.txt=a.txt\n";
    TManifest m;
    std::string error;
    EXPECT_TRUE(LoadManifest(dir_ + "/m.ini", TManifestOptions{}, m, error)) << error;
    std::vector<std::string> out;
    const std::string& b = m.input.langBlock;
    for (size_t at = 1; at < b.size();) {
      const size_t end = b.find('\x02', at);
      out.push_back(b.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
  std::string dir_;
};

TEST_F(ManifestTexts, TextsThatNamedTheToolNameTheProduct) {
  auto s = Sections("[Install]\nProductName=Fuenf\n");
  ASSERT_EQ(s.size(), 1u);  // one English section where the manifest had none
  EXPECT_EQ(LangSectionValue(s[0], "s0", ""), "Fuenf Setup");
  EXPECT_EQ(LangSectionValue(s[0], "s2", ""), "Fuenf will extract files to your Temp Drive (<DRIVE>)<P>");
  EXPECT_NE(LangSectionValue(s[0], "s11", "").find("<p><p>Fuenf will download the Setup File"), std::string::npos);
  // [VersionInfo] names the product when [Install] does not; [Install] wins.
  s = Sections("[VersionInfo]\nProductName=Sechs\nProductVersion=1\n");
  EXPECT_EQ(LangSectionValue(s[0], "s0", ""), "Sechs Setup");
  s = Sections("[VersionInfo]\nProductName=Sechs\nProductVersion=1\n[Install]\nProductName=Fuenf\n");
  EXPECT_EQ(LangSectionValue(s[0], "s0", ""), "Fuenf Setup");
  // No name at all: plain words, never the tool's name.
  s = Sections("");
  for (const char* key : {"s0", "s2", "s11"}) {
    EXPECT_EQ(LangSectionValue(s[0], key, ""), ProductLangText(key, ""));
    EXPECT_EQ(LangSectionValue(s[0], key, "").find("Melvox"), std::string::npos);
    EXPECT_NE(DefaultLangText(key).find("Melvox"), std::string::npos);  // what the stub alone would show
  }
}

TEST_F(ManifestTexts, WhatTheVendorWroteStaysInEverySection) {
  auto s = Sections("[Install]\nProductName=Fuenf\n[Language.German]\ns0=Fuenf einrichten\nS2=\n"
                    "[Language.English]\ns11=Download?\n");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(LangSectionValue(s[0], "s0", ""), "Fuenf einrichten");
  EXPECT_EQ(LangSectionValue(s[0], "s2", "(default)"), "");  // an empty text is the vendor's choice
  EXPECT_EQ(LangSectionValue(s[0], "s11", ""), ProductLangText("s11", "Fuenf"));
  EXPECT_EQ(LangSectionValue(s[1], "s0", ""), "Fuenf Setup");
  EXPECT_EQ(LangSectionValue(s[1], "s11", ""), "Download?");
}

}  // namespace
