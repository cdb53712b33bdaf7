// melvox-verinfo FILE: the version information of FILE as the system reads it.
//   FileVersion=a.b.c.d and ProductVersion=a.b.c.d from the fixed part, then one
//   "string KEY=VALUE" line (UTF-8) for each key of the first translation's table.
// Exit code 1 when the file has no version information.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

void PrintVersion(const char* name, DWORD ms, DWORD ls) {
  std::printf("%s=%lu.%lu.%lu.%lu\n", name, ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: melvox-verinfo FILE\n");
    return 2;
  }
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
  std::vector<char> data(size);
  if (!size || !GetFileVersionInfoA(argv[1], 0, size, data.data())) {
    std::printf("no version information (error %lu)\n", GetLastError());
    return 1;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) && fixed) {
    PrintVersion("FileVersion", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    PrintVersion("ProductVersion", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  }
  WORD* translation = nullptr;
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &len) ||
      len < 4)
    return 0;
  for (const wchar_t* key : {L"CompanyName", L"FileDescription", L"ProductName", L"ProductVersion", L"FileVersion",
                             L"LegalCopyright", L"OriginalFilename"}) {
    wchar_t path[128];
    swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], key);
    wchar_t* value = nullptr;
    if (VerQueryValueW(data.data(), path, reinterpret_cast<void**>(&value), &len) && value)
      std::printf("string %s=%s\n", Utf8(key).c_str(), Utf8(value).c_str());
  }
  return 0;
}
