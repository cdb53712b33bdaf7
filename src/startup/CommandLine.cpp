#include "startup/CommandLine.h"

#include <cstdio>

#include "support/Utils.h"
#include "support/VnSUB.h"

namespace {

// The program name as Windows itself splits it off: a quoted first token or the text up
// to the first blank.
std::string DropFirstToken(const std::string& line) {
  std::string t = TrimText(line);
  if (t.empty()) return t;
  size_t end = t[0] == '"' ? t.find('"', 1) : t.find_first_of(" \t");
  return end == std::string::npos ? std::string() : t.substr(end + 1);
}

// The first occurrence of the name that ends a word: in C:\setup.exe.d\setup.exe /hide
// the folder's "setup.exe" is not the program. Any first occurrence when none does.
size_t FindProgramName(const std::string& line, const std::string& name) {
  const size_t first = line.find(name);
  for (size_t at = first; at != std::string::npos; at = line.find(name, at + 1)) {
    const size_t end = at + name.size();
    if (end == line.size() || line[end] == ' ' || line[end] == '\t') return at;
  }
  return first;
}

}  // namespace

std::string CommandLineParamsOf(const std::string& raw, const std::string& exePath) {
  const std::string name = UpperCase(ExtractFileName(exePath));
  const std::string upper = UpperCase(raw);
  std::string rest;
  size_t hit;
  if (!name.empty() && (hit = upper.find(name + "\"")) != std::string::npos) {
    rest = raw.substr(hit + name.size() + 1);
    if (TrimText(rest).size() == 1) rest.clear();
  } else if (!name.empty() && (hit = FindProgramName(upper, name)) != std::string::npos) {
    rest = raw.substr(hit + name.size());
    if (TrimText(rest).size() == 1) rest.clear();
  } else if (!exePath.empty() && (hit = raw.find(exePath)) != std::string::npos) {
    rest = raw.substr(0, hit) + raw.substr(hit + exePath.size());
  } else {
    // Started under another name (say "setup" without ".exe"): the program name is still
    // the first token, never a parameter.
    rest = DropFirstToken(raw);
  }
  return TrimText(rest);
}

std::string SwitchValueIn(const std::string& params, const std::string& rawName,
                          const std::string& def) {
  std::string name = TrimText(rawName);
  if (name.empty()) return def;
  const char sw = name[0] == '-' ? '-' : '/';
  std::string key;
  for (char c : name)
    if (c != sw) key += c;
  // " /a=1 /b=x y" -> 0x01 0x01 "a=1" 0x01 "b=x y" 0x01: the items are the switches.
  const char kDelim = '\x01';
  std::string text = " ";
  for (char c : params)
    if (c != '"') text += c;
  std::string list(1, kDelim);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == sw) {
      list += kDelim;
      ++i;  // the switch character itself is not part of the item
      continue;
    }
    list += text[i];
  }
  list += kDelim;
  // 0x01 can never be an item's value, so it tells "missing" from "empty".
  const std::string missing(1, kDelim);
  std::string value = SUB::Value(list, key, missing, "");
  return value == missing ? def : TrimText(value);
}

int64_t SwitchIntIn(const std::string& params, const std::string& name, int64_t def) {
  int64_t v;
  return SUB::ParseInt(SwitchValueIn(params, name, ""), v) ? v : def;
}

bool HasSwitchIn(const std::string& params, const std::string& name) {
  return (UpperCase(params) + " ").find(UpperCase(TrimText(name)) + " ") != std::string::npos;
}

std::string FormatExeVersion(uint32_t ms, uint32_t ls, int width, int parts) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
  if (width <= 1 && parts >= 4) return buf;
  std::string list = ".";
  for (const char* p = buf; *p; ++p) {
    char c = *p == ',' ? '.' : *p;
    if ((c >= '0' && c <= '9') || c == '.') list += c;
  }
  list += '.';
  if (width > 32) width = 32;  // a pad beyond any 16-bit number says nothing more
  std::string out;
  for (int i = 0; i < parts; ++i) {
    char part[48];
    std::snprintf(part, sizeof part, "%0*lld", width < 1 ? 1 : width,
                  static_cast<long long>(SUB::ItemAsInt(list, i, 0)));
    out += part;
    out += '.';
  }
  size_t b = out.find_first_not_of('.');
  if (b == std::string::npos) return {};
  return out.substr(b, out.find_last_not_of('.') - b + 1);
}
