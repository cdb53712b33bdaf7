// melvox-pack inspect and verify: what a package holds, as text or JSON, and whether it
// is sound.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "builder/PackWrite.h"
#include "support/Utils.h"
#include "support/VnSUB.h"

#include "pack_cli.h"

namespace {

// Gives "0x" and eight uppercase hex digits; 255 becomes "0x000000FF".
std::string Hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// Unpacks an MS-DOS date and time: year-1980 in bits 25-31, month 21-24, day 16-20, hour 11-15,
// minute 5-10, and two-second units in 0-4. Year 45, month 3, day 14, 10:30, and seconds field 10
// give "2025-03-14 10:30:20"; zero gives "-".
std::string DosDateText(uint32_t d) {
  if (!d) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", (d >> 25) + 1980, (d >> 21) & 15, (d >> 16) & 31,
                (d >> 11) & 31, (d >> 5) & 63, (d & 31) * 2);
  return b;
}

// Package texts are 8-bit ANSI; JSON wants UTF-8, so bytes above 0x7F go out as \u00XX.
std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
    else {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    }
  }
  return out + "\"";
}

// For the text listing: only bytes below 0x20 are rewritten (a tab becomes \x09); 0x7F and high
// bytes pass unchanged.
std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Each SUB item of the block is a section whose item 0 is the language name and whose later items
// are "key=value". An item with no '=' becomes a key with an empty value, since substr(0, npos)
// takes the whole text.
std::vector<TLangSection> SplitLangBlock(const std::string& block) {
  std::vector<TLangSection> out;
  int n = SUB::Count(block);
  for (int i = 0; i < n; ++i) {
    std::string sec = SUB::Item(block, i, "");
    TLangSection ls;
    ls.name = SUB::Item(sec, 0, "");
    int m = SUB::Count(sec);
    for (int j = 1; j < m; ++j) {
      std::string e = SUB::Item(sec, j, "");
      size_t eq = e.find('=');
      ls.entries.emplace_back(e.substr(0, eq), eq == std::string::npos ? "" : e.substr(eq + 1));
    }
    out.push_back(ls);
  }
  return out;
}

// Empty stored text gives "", text DecodeToken rejects gives "(damaged)", and otherwise the plain
// token appears only when show is set; the count given is of the stored characters, not the plain
// ones.
std::string TokenText(const std::string& stored, bool show) {
  if (stored.empty()) return "";
  std::string plain;
  if (!DecodeToken(stored, plain)) return "(damaged)";
  return show ? plain : "(set, " + std::to_string(stored.size()) + " characters scrambled)";
}

// Builds the whole document in one string and writes it with a single fputs. In "trailer",
// "headerOffset" comes from p.stored, while the trailer's own headerOffset field is reported as
// "firstEntryOffset".
void PrintJson(const TPartInfo& p, bool showTokens) {
  const TGFileInfo& fi = p.info;
  const TTrailer& t = fi.trailer;
  std::string o = "{\n";
  o += "  \"file\": " + Json(p.path) + ",\n";
  o += "  \"package\": " + std::string(fi.HasPackage() ? "true" : "false") + ",\n";
  o += "  \"image\": " + std::string(p.image ? "true" : "false") + ",\n";
  o += "  \"fileSize\": " + std::to_string(p.fileSize) + ",\n";
  o += "  \"packageEnd\": " + std::to_string(p.packageEnd) + ",\n";
  // Writes raw bytes as a JSON array of decimal numbers, e.g. [0, 255].
  auto bytes = [](const uint8_t* b, size_t n) {
    std::string r = "[";
    for (size_t i = 0; i < n; ++i) r += (i ? ", " : "") + std::to_string(b[i]);
    return r + "]";
  };
  o += "  \"trailer\": {\"format\": " + std::to_string(t.format) +
       ", \"headerBlockCount\": " + std::to_string(t.headerBlockCount) +
       ", \"reserved2\": " + bytes(p.stored.reserved2, 2) +
       ", \"headerOffset\": " + std::to_string(p.stored.headerOffset) +
       ", \"firstEntryOffset\": " + std::to_string(t.headerOffset) +
       ", \"fileCount\": " + std::to_string(t.fileCount) + ", \"magic\": " + std::to_string(t.magic) +
       ", \"checksum\": " + std::to_string(t.checksum) + ", \"reserved20\": " + bytes(p.stored.reserved20, 8) +
       ", \"space\": [";
  for (int i = 0; i < kSpaceTableEntries; ++i) o += (i ? ", " : "") + std::to_string(t.space[i]);
  o += "], \"byte64\": " + std::to_string(t.reserved64) + ", \"flagByte\": " + std::to_string(t.flags) +
       ", \"internetSetup\": " + std::to_string(t.internetSetup) +
       ", \"askBeforeDownload\": " + std::to_string(t.askBeforeDownload) +
       ", \"createAgentCopy\": " + std::to_string(t.createAgentCopy) +
       ", \"updateAgent\": " + std::to_string(t.updateAgent) +
       ", \"trailerLength\": " + std::to_string(t.trailerLength) + "},\n";
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  o += "  \"flags\": {\"tempNotice\": " + b(fi.ShowTempNotice()) + ", \"nextPart\": " + b(fi.HasNextPart()) +
       ", \"spanViaTempCopy\": " + b(fi.SpanViaTempCopy()) + ", \"activityBar\": " + b(fi.ShowActivityBar()) +
       ", \"agentLog\": " + b(fi.AgentLogFlag()) + ", \"internetSetup\": " + b(fi.IsInternetSetup()) +
       ", \"askBeforeDownload\": " + b(fi.AskBeforeDownload()) + ", \"createAgentCopy\": " + b(fi.CreateAgentCopy()) +
       ", \"updateAgent\": " + b(fi.IsAutoUpdateProg()) + "},\n";
  // The JSON form reports checksumOk as it is; only the text form treats kChecksumMarker as "not
  // checked".
  o += "  \"checksum\": {\"stored\": " + std::to_string(t.checksum) + ", \"computed\": " +
       std::to_string(p.computedChecksum) + ", \"ok\": " + b(p.checksumOk) + "},\n";
  o += "  \"languages\": [";
  auto langs = SplitLangBlock(fi.langBlock);
  for (size_t i = 0; i < langs.size(); ++i) {
    o += std::string(i ? ", " : "") + "{\"name\": " + Json(langs[i].name) + ", \"entries\": {";
    for (size_t j = 0; j < langs[i].entries.size(); ++j)
      o += std::string(j ? ", " : "") + Json(langs[i].entries[j].first) + ": " + Json(langs[i].entries[j].second);
    o += "}}";
  }
  o += "],\n";
  o += "  \"languageBlockSize\": " + std::to_string(fi.langBlock.size()) + ",\n";
  // "valid" is true both for no token at all and for one that decodes; "plain" is added only when
  // showTokens is set and decoding worked.
  auto token = [&](const std::string& stored) {
    std::string plain;
    bool good = DecodeToken(stored, plain);
    return "{\"stored\": " + Json(stored) + ", \"valid\": " + b(stored.empty() || good) +
           (showTokens && good ? ", \"plain\": " + Json(plain) : std::string()) + "}";
  };
  // The info file is read directly as item 1 of settingsBlock.
  o += "  \"settings\": {\"updateLocation\": " + Json(fi.UpdateLocation()) +
       ", \"infoFile\": " + Json(SUB::Item(fi.settingsBlock, 1, "")) + ", \"agentExe\": " + Json(fi.AgentExeName()) +
       ", \"updateToken\": " + token(fi.UpdateToken(false)) + ", \"silent\": " + b(fi.IsSilent()) +
       ", \"publicKey\": " + Json(fi.UpdatePublicKey()) +
       ", \"raw\": " + Json(fi.settingsBlock) + "},\n";
  // With fewer than three header blocks, "download" is written as null.
  if (t.headerBlockCount >= 3)
    o += "  \"download\": {\"source\": " + Json(fi.DownloadSource()) + ", \"fileName\": " + Json(fi.DownloadFileName()) +
         ", \"noLocalCopy\": " + b(fi.NoLocalCopy()) + ", \"downloadToken\": " + token(fi.DownloadToken(false)) +
         ", \"size\": " + Json(fi.DownloadSize()) + ", \"sha256\": " + Json(fi.DownloadSha256()) + "},\n";
  else
    o += "  \"download\": null,\n";
  o += "  \"entries\": [";
  for (size_t i = 0; i < p.entries.size(); ++i) {
    const TEntryInfo& e = p.entries[i];
    // A negative length marks a stored entry whose magnitude is the packed size, so -1200 gives
    // packed 1200 and stored true; the cast to int64_t comes before the negation.
    uint64_t packed = e.length < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(e.length)) : static_cast<uint64_t>(e.length);
    o += std::string(i ? "," : "") + "\n    {\"name\": " + Json(e.name) + ", \"header\": " + Json(e.header) +
         ", \"date\": " + std::to_string(e.date) + ", \"dateText\": " + Json(DosDateText(e.date)) +
         ", \"stored\": " + b(e.length < 0) + ", \"packed\": " + std::to_string(packed) +
         ", \"unpacked\": " + std::to_string(e.unpacked) + ", \"engine\": " + b(e.engine) +
         ", \"engineArgs\": " + Json(e.engineArgs) + ", \"offset\": " + std::to_string(e.offset) +
         ", \"ok\": " + b(e.ok) + (e.ok ? "" : ", \"problem\": " + Json(e.problem)) + "}";
  }
  o += "\n  ],\n  \"problems\": [";
  for (size_t i = 0; i < p.problems.size(); ++i) o += (i ? ", " : "") + Json(p.problems[i]);
  // "sound" is true only when no problem was recorded.
  o += "],\n  \"sound\": " + b(p.problems.empty()) + "\n}\n";
  std::fputs(o.c_str(), stdout);
}

// After the first line, a file without a package prints nothing more.
void PrintText(const TPartInfo& p, bool showTokens) {
  const TGFileInfo& fi = p.info;
  const TTrailer& t = fi.trailer;
  std::printf("%s: %s\n", p.path.c_str(), fi.HasPackage() ? "Melvox package" : "no package");
  if (!fi.HasPackage()) return;
  // A package end that is nonzero but short of the file size means bytes follow the package, which
  // the listing reports as a signature.
  if (p.image)
    std::printf("  stub image, package ends at %" PRIu64 " of %" PRIu64 " bytes%s\n", p.packageEnd, p.fileSize,
                p.packageEnd && p.packageEnd < p.fileSize ? " (a signature follows)" : "");
  // p.stored.headerOffset is where the header blocks start, which for an image is also the stub's
  // size; t.headerOffset is where the first entry starts. With the stub at 100000, the first entry
  // at 100600 and a trailer of 80, the overhead line shows a descriptor of 680 bytes.
  std::printf("  header blocks %u at %u, first entry at %u, %u entries, trailer length %u\n", t.headerBlockCount,
              p.stored.headerOffset, t.headerOffset, t.fileCount, t.trailerLength);
  // What a setup carries beside its files: the program in front and the package's own
  // blocks and trailer.
  if (p.image)
    std::printf("  overhead: stub %u bytes + descriptor %u bytes (header blocks and trailer)\n",
                p.stored.headerOffset, t.headerOffset - p.stored.headerOffset + t.trailerLength);
  // If either value equals kChecksumMarker, no verdict is given; otherwise checksumOk decides
  // between ok and MISMATCH.
  std::printf("  checksum %s, computed %s: %s\n", Hex32(t.checksum).c_str(), Hex32(p.computedChecksum).c_str(),
              t.checksum == kChecksumMarker || p.computedChecksum == kChecksumMarker
                  ? "not checked (marker value)"
                  : p.checksumOk ? "ok" : "MISMATCH");
  // Flags are listed in a fixed order, and "none" is shown when no flag is set.
  std::string flags;
  if (fi.ShowTempNotice()) flags += " temp-notice";
  if (fi.HasNextPart()) flags += " next-part-follows";
  if (fi.SpanViaTempCopy()) flags += " span-via-temp-copy";
  if (fi.ShowActivityBar()) flags += " activity-bar";
  if (fi.AgentLogFlag()) flags += " agent-log";
  if (fi.IsInternetSetup()) flags += " internet-setup";
  if (fi.AskBeforeDownload()) flags += " ask-before-download";
  if (fi.CreateAgentCopy()) flags += " create-agent-copy";
  if (fi.IsAutoUpdateProg()) flags += " update-agent";
  std::printf("  flags:%s\n", flags.empty() ? " none" : flags.c_str());
  std::printf("  space needed (bytes; cluster <512, 512 .. 64K):");
  for (int i = 0; i < kSpaceTableEntries; ++i) std::printf(" %u", t.space[i]);
  std::printf("\n");
  // Only the keys of each language are listed here; their values appear only in the JSON form.
  for (const auto& l : SplitLangBlock(fi.langBlock)) {
    std::printf("  language %s:", l.name.c_str());
    for (const auto& [k, v] : l.entries) std::printf(" %s", k.c_str());
    std::printf("\n");
  }
  // The token column shows "none" for an absent token; otherwise TokenText decides between the
  // plain text, a length, or "(damaged)".
  std::printf("  settings: update location \"%s\", info file \"%s\", agent \"%s\", token %s, silent %s\n",
              fi.UpdateLocation().c_str(), SUB::Item(fi.settingsBlock, 1, "").c_str(), fi.AgentExeName().c_str(),
              fi.UpdateToken(false).empty() ? "none" : TokenText(fi.UpdateToken(false), showTokens).c_str(),
              fi.IsSilent() ? "yes" : "no");
  if (!fi.UpdatePublicKey().empty())
    std::printf("  update descriptions must be signed: %s\n", fi.UpdatePublicKey().c_str());
  if (t.headerBlockCount >= 3)
    std::printf("  download: source \"%s\", file \"%s\", no local copy %s, token %s, size %s\n",
                fi.DownloadSource().c_str(), fi.DownloadFileName().c_str(), fi.NoLocalCopy() ? "yes" : "no",
                fi.DownloadToken(false).empty() ? "none" : TokenText(fi.DownloadToken(false), showTokens).c_str(),
                fi.DownloadSize().c_str());
  // The SHA-256 line depends only on its own value, not on the header block count.
  if (!fi.DownloadSha256().empty()) std::printf("  download SHA-256: %s\n", fi.DownloadSha256().c_str());
  for (const auto& e : p.entries) {
    uint64_t packed = e.length < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(e.length)) : static_cast<uint64_t>(e.length);
    // Each entry is labelled stored (negative length), empty (zero) or zlib (positive); BAD and
    // the problem text are appended when the entry failed its check.
    std::printf("  %-10s %12" PRIu64 " -> %12" PRIu64 "  %s  %s%s%s%s\n", e.length < 0 ? "stored" : e.length ? "zlib" : "empty",
                packed, e.unpacked, DosDateText(e.date).c_str(), Printable(e.name).c_str(),
                e.engine ? "  [engine] " : "", Printable(e.engineArgs).c_str(), e.ok ? "" : ("  BAD: " + e.problem).c_str());
  }
  for (const auto& pr : p.problems) std::printf("  problem: %s\n", pr.c_str());
}

}  // namespace

// Takes one file plus --json and --show-tokens in any order. kUnsound is returned both when the
// file cannot be opened and when it was read but has problems.
int Inspect(int argc, char** argv) {
  bool json = false, show = false;
  std::string file;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--json") json = true;
    else if (a == "--show-tokens") show = true;
    else if (!a.empty() && a[0] == '-') return Usage("unknown option " + a);
    else if (file.empty()) file = a;
    else return Usage("inspect takes one file");
  }
  if (file.empty()) return Usage("inspect needs a file");
  TPartInfo p;
  // ReadPart fills p; p.exists stays false when the file cannot be opened, and problems found in
  // the file are collected in p.problems.
  ReadPart(file, p);
  if (!p.exists) {
    std::fprintf(stderr, "melvox-pack: cannot open %s\n", file.c_str());
    return kUnsound;
  }
  if (json) PrintJson(p, show);
  else PrintText(p, show);
  return p.problems.empty() ? kOk : kUnsound;
}

// VerifyPackage fills one TPartInfo per file it reads; sound parts are listed on stdout and each
// problem on stderr, and the summary counts the parts.
int Verify(int argc, char** argv) {
  // Exactly one argument is accepted, and one starting with '-' is treated as an option and
  // rejected.
  if (argc != 1 || argv[0][0] == '-') return Usage("verify takes one file");
  std::vector<TPartInfo> parts;
  bool ok = VerifyPackage(argv[0], parts);
  for (const auto& p : parts) {
    if (p.problems.empty()) {
      std::printf("%s: ok (%zu entries)\n", p.path.c_str(), p.entries.size());
      continue;
    }
    for (const auto& pr : p.problems) std::fprintf(stderr, "%s: %s\n", p.path.c_str(), pr.c_str());
  }
  if (ok) std::printf("sound package: %zu file%s\n", parts.size(), parts.size() == 1 ? "" : "s");
  else std::fprintf(stderr, "melvox-pack: %s is not a sound package\n", argv[0]);
  return ok ? kOk : kUnsound;
}
