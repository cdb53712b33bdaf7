// melvox-uitest inform: the inform dialog opened on an inform file, as the agent shows it.
//
//   melvox-uitest inform FILE --token T [--address A] [--rtl] [--font NAME,SIZE,CHARSET]
//                        [--size W,H]
//       reads FILE (scrambled or plain) and prints "token=ok" or "token=wrong"; a wrong
//       token ends with exit code 2 and no dialog. Otherwise shows the body and prints
//       "layout client=WxH pane=X,Y,W,H button=X,Y,W,H" (button=none without an address)
//       each time the dialog's size has changed, then "result=1" (or 0) once it is closed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/AutoInform.h"
#include "support/Files.h"
#include "ui/StubInformDlg.h"

namespace {

std::string PlaceText(HWND child) {
  if (!child) return "none";
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%ld,%ld,%ld,%ld", r.left, r.top, r.right - r.left, r.bottom - r.top);
  return buf;
}

// Runs inside the dialog's own loop: a line for every new client size.
SIZE g_lastClient = {-1, -1};
void CALLBACK ReportLayout(HWND, UINT, UINT_PTR, DWORD) {
  HWND dlg = reinterpret_cast<HWND>(CurrentInformDialog());
  if (!dlg || !IsWindowVisible(dlg)) return;
  RECT c{};
  GetClientRect(dlg, &c);
  if (c.right == g_lastClient.cx && c.bottom == g_lastClient.cy) return;
  g_lastClient = {c.right, c.bottom};
  std::printf("layout client=%ldx%ld pane=%s button=%s\n", c.right, c.bottom,
              PlaceText(FindWindowExA(dlg, nullptr, "RICHEDIT", nullptr)).c_str(),
              PlaceText(FindWindowExA(dlg, nullptr, "BUTTON", nullptr)).c_str());
  std::fflush(stdout);
}

bool SplitPair(const std::string& text, int& a, int& b) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  a = std::atoi(text.c_str());
  b = std::atoi(text.c_str() + comma + 1);
  return true;
}

}  // namespace

int RunInform(int argc, char** argv) {
  if (argc < 3) return 100;
  const std::string file = argv[2];
  std::string token, address, fontName = "Tahoma";
  int fontSize = 8, charset = 0, width = 360, height = 360;
  bool rtl = false;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rtl") {
      rtl = true;
      continue;
    }
    if (i + 1 >= argc) return 100;
    const std::string v = argv[++i];
    if (a == "--token") token = v;
    else if (a == "--address") address = v;
    else if (a == "--size") {
      if (!SplitPair(v, width, height)) return 100;
    } else if (a == "--font") {
      const size_t c1 = v.find(',');
      if (c1 == std::string::npos || !SplitPair(v.substr(c1 + 1), fontSize, charset)) return 100;
      fontName = v.substr(0, c1);
    } else return 100;
  }
  std::string text;
  ReadFilePart(file, 0, text, 0);
  if (!InformTokenMatches(text, token)) {
    std::printf("token=wrong\n");
    return 2;
  }
  std::printf("token=ok\n");
  std::fflush(stdout);
  SetTimer(nullptr, 0, 100, ReportLayout);
  const bool shown = ShowInformDialog(0, "New Version", "Download", charset, fontSize, fontName,
                                      rtl, height, width, address, SplitTokenHeader(text).body);
  std::printf("result=%d\n", shown ? 1 : 0);
  std::fflush(stdout);
  return shown ? 1 : 0;
}
