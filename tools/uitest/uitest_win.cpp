// melvox-uitest: opens one of the stub's windows as a script asks and prints what the
// user chose. Used by the end-to-end window tests (they press keys with xdotool).
//
//   melvox-uitest box [--mode N] [--style N] [--timeout MS] [--charset N] [--title T]
//                     [--text T] [--text-repeat N] [--buttons LIST] [--font NAME,SIZE,CHARSET]
//       prints "result=N" and exits with N.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/VnMsgBox.h"

namespace {

int Usage() {
  std::fputs("usage: melvox-uitest box [--mode N] [--style N] [--timeout MS] [--charset N]\n"
             "         [--title T] [--text T] [--text-repeat N] [--buttons LIST]\n"
             "         [--font NAME,SIZE,CHARSET]\n",
             stderr);
  return 100;
}

long Number(const char* s) { return std::strtol(s, nullptr, 0); }

int RunBox(int argc, char** argv) {
  long mode = 1, style = 0, timeout = 0, charset = 0, repeat = 1;
  std::string title = "Melvox", text, buttons;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    if (a == "--mode") mode = Number(v);
    else if (a == "--style") style = Number(v);
    else if (a == "--timeout") timeout = Number(v);
    else if (a == "--charset") charset = Number(v);
    else if (a == "--title") title = v;
    else if (a == "--text") text = v;
    else if (a == "--text-repeat") repeat = Number(v);
    else if (a == "--buttons") buttons = v;
    else if (a == "--font") {
      std::string f = v;
      const size_t c1 = f.find(','), c2 = f.find(',', c1 + 1);
      if (c1 == std::string::npos || c2 == std::string::npos) return Usage();
      SetMsgBoxFont(f.substr(0, c1), static_cast<int>(Number(f.c_str() + c1 + 1)),
                    static_cast<int>(Number(f.c_str() + c2 + 1)));
    } else return Usage();
  }
  std::string body;
  for (long i = 0; i < repeat; ++i) body += text;
  const int result = ShowMsgBox(mode, body, title, buttons, static_cast<int>(charset),
                                static_cast<uint32_t>(style), static_cast<int>(timeout));
  std::printf("result=%d\n", result);
  std::fflush(stdout);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string what = argv[1];
  if (what == "box") return RunBox(argc, argv);
  return Usage();
}
