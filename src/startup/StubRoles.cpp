#include "startup/StubRoles.h"
#include "support/Utils.h"

#include <cstdint>

bool IsAgentFileName(const std::string& ownFileName, const std::string& agentFileName,
                     bool xCopy) {
  const std::string agent = TrimText(agentFileName);
  if (agent.empty()) return false;  // no package, no agent role
  return SameText(TrimText(ownFileName), (xCopy ? "X_" : "") + agent);
}

namespace {
// FNV-1a, 64 bits, over the text in ASCII capitals (class names compare without regard
// to case, so "C:\\A\\setup.exe" and "c:\\a\\SETUP.EXE" must give one name).
uint64_t CaselessHash(const std::string& text, uint64_t basis) {
  uint64_t h = basis;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    h ^= (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
    h *= 0x100000001B3ull;
  }
  return h;
}

std::string Hex64(uint64_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[i] = digits[v & 15];
  return out;
}
}  // namespace

std::string FitClassName(const std::string& name) {
  if (name.size() <= kMaxClassNameLength) return name;
  // Too long for a class (a setup in a deep folder). The short form is made of the
  // whole name only, so every run of the same file finds the same window: a marker no
  // path can start with, the length, two 64-bit hashes of the whole name (FNV-1a from
  // two starting values; an accidental match of both and the length is out of reach),
  // and the name's last characters so that people can tell which setup it is. Example:
  // "|Melvox|300|9F0C...|41D2...|...\\deep\\folder\\setup.exe".
  const std::string tail = name.substr(name.size() - 120);
  return "|Melvox|" + std::to_string(name.size()) + "|" +
         Hex64(CaselessHash(name, 0xCBF29CE484222325ull)) + "|" +
         Hex64(CaselessHash(name, 0x84222325CBF29CE4ull)) + "|" + tail;
}

std::string MainWindowClassNameFor(const std::string& exePath, bool isAgent) {
  return FitClassName(isAgent ? ".AutoUpdate." + FileNameWithoutExt(exePath) : exePath);
}

std::string SetupSwitchesText() {
  return "<B>Switches of this setup</B><P><P>"
         "/hide<T>install without questions or windows<P>"
         "/?<T>show this box and install nothing<P><P>"
         "Every other switch is handed to the setup engine.<P>"
         "Exit code: 0 installed, 9101 to 9116 the setup itself failed, any other the engine's own.";
}
