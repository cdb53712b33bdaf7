/*
 * Portable rules of the internet setup: the update agent copy of a stub, plus the setup file's
 * URL, local path, name check and message texts. AgentCopyLength finds where the copy is cut from
 * the file's head and size. PatchAgentCopyTail then works on bytes ending at that cut.
 * MakeAgentCopyBytes runs both in that order on a file held whole in memory.
 */
#include "setup/InternetSetup.h"

#include <cstddef>
#include <cstring>

#include "language/LangRes0.h"
#include "package/PackX.h"
#include "setup/StubSetup.h"
#include "support/Utils.h"
#include "support/VnSUB.h"

namespace {

constexpr size_t kUpdateAgentByte = offsetof(TTrailer, updateAgent);  // 69
constexpr size_t kMagicAt = offsetof(TTrailer, magic);                // 12

// Reads four little-endian bytes at offset at; the caller keeps at + 4 within b.
uint32_t Le32At(const std::string& b, size_t at) {
  return Le32(reinterpret_cast<const uint8_t*>(b.data()) + at);
}

// Checks "MZ" at the start and "PE" at the fixed offset kPeHeaderOffset; the size test keeps both
// index reads inside b.
bool LooksLikeImage(const std::string& b) {
  return b.size() > kPeHeaderOffset + 1 && b[0] == 'M' && b[1] == 'Z' && b[kPeHeaderOffset] == 'P' &&
         b[kPeHeaderOffset + 1] == 'E';
}

}  // namespace

// Example: fileSize 1000 with package end 800 gives 800; package end 0 or a non-image head keeps
// 1000; package end 1200 gives 0.
int64_t AgentCopyLength(const std::string& head, int64_t fileSize) {
  int64_t end = fileSize;
  if (LooksLikeImage(head)) {
    const uint64_t e = ReadPackageEnd(reinterpret_cast<const uint8_t*>(head.data()), head.size());
    // A signature of any length after the package goes: the copy must start as an agent,
    // and a signature would not match the changed bytes anyway.
    if (e > static_cast<uint64_t>(fileSize)) return 0;  // the reader sees no package in such a file either
    if (e > 0) end = static_cast<int64_t>(e);
  }
  // A length shorter than one trailer cannot end in a package, so it counts as none.
  return end < static_cast<int64_t>(kTrailerSize) ? 0 : end;
}

bool PatchAgentCopyTail(std::string& tail, bool wholeFile) {
  const size_t end = tail.size();
  if (end < kTrailerSize) return false;
  // The window's last four bytes give the trailer's length. Example: end 5000 and len 200 put the
  // trailer at 4800.
  const uint32_t len = Le32At(tail, end - 4);
  if (len < kTrailerSize || len > end) return false;
  const size_t trailerAt = end - len;
  // The seal covers the bytes before the trailer: they must be in the window.
  if (!wholeFile && trailerAt < kSealTail) return false;
  if (Le32At(tail, trailerAt + kMagicAt) != kPackageMagic) return false;
  // Set before the trailer is copied into t, so a renewed seal covers the changed byte.
  tail[trailerAt + kUpdateAgentByte] = 1;
  TTrailer t;
  // The last four bytes are left out because len already holds their value.
  std::memcpy(&t, tail.data() + trailerAt, kTrailerSize - 4);
  t.trailerLength = len;
  if (HasSeal(t)) {
    // The changed byte needs a new seal, or the copy would read as a damaged package.
    SealTrailer(t, reinterpret_cast<const uint8_t*>(tail.data()), trailerAt);
    // Only the seal field goes back into the window; the rest of the trailer there already matches
    // t.
    std::memcpy(&tail[trailerAt + offsetof(TTrailer, reserved20)], t.reserved20, sizeof t.reserved20);
  }
  return true;
}

bool MakeAgentCopyBytes(std::string& bytes) {
  const int64_t end = AgentCopyLength(bytes, static_cast<int64_t>(bytes.size()));
  if (end == 0) return false;
  // Drops everything after the package end, such as a signature.
  std::string copy = bytes.substr(0, static_cast<size_t>(end));
  if (!PatchAgentCopyTail(copy, true)) return false;
  // Swapped only on success, so bytes stay unchanged when the patch fails.
  bytes.swap(copy);
  return true;
}

std::string ChooseSetupSource(const std::string& source, const std::string& exeFolder,
                              bool noLocalCopy, bool fileBesideStub) {
  if (!noLocalCopy && fileBesideStub) return StripTrailingBackslash(exeFolder);
  return source;
}

std::string SetupFileUrl(const std::string& source, const std::string& fileName) {
  std::string s = source;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s + "/" + fileName;
}

std::string LocalSetupPath(const std::string& source, const std::string& fileName) {
  return TrailingBackslash(source, true) + fileName;
}

std::string PlainFileNameProblem(const std::string& name) {
  if (name.find_first_of("\\/") != std::string::npos) return "the name holds a folder separator";
  return EntryNameProblem(name);
}

bool IsPlainFileName(const std::string& name) { return PlainFileNameProblem(name).empty(); }

std::string DownloadQuestion(const std::string& text, const std::string& sizeText) {
  int64_t size = 0;
  // A size that does not parse, or a negative one, shows as 0 megabytes.
  if (!SUB::ParseInt(TrimText(sizeText), size) || size < 0) size = 0;
  return ReplaceText(text, "<SIZE>", FormatMegabytes(static_cast<double>(size)));
}

std::string NoConnectionText(const std::string& s12, const std::string& reason) {
  return reason.empty() ? s12 : s12 + "<P><P>" + reason;
}
