// melvox-debugview: the receiving end of the debug stream. It owns a window of class
// ".VnDebug."; programs send it the registered message ".Vn_DebugMsg." with a global
// atom that holds a piece of text, and it writes each piece to a file or to its console
// as it arrives, flushing every piece.
//
//   melvox-debugview.exe [--out FILE] [--ready FILE] [--timeout SECONDS]
//   melvox-debugview.exe --stop        ends a running viewer
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kClass[] = ".VnDebug.";
UINT g_debugMsg = 0;
FILE* g_out = stdout;

LRESULT CALLBACK ViewerProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == g_debugMsg && g_debugMsg != 0) {
    char text[1024];
    UINT n = GlobalGetAtomNameA(static_cast<ATOM>(lp), text, sizeof text);
    if (n > 0) {
      fwrite(text, 1, n, g_out);
      fflush(g_out);
    }
    return 0;
  }
  if (msg == WM_TIMER || msg == WM_CLOSE) {
    DestroyWindow(w);
    return 0;
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(w, msg, wp, lp);
}

int Usage() {
  fprintf(stderr, "usage: melvox-debugview [--out FILE] [--ready FILE] [--timeout SECONDS] | --stop\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* outPath = nullptr;
  const char* readyPath = nullptr;
  int timeoutSeconds = 0;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--stop")) {
      HWND w = FindWindowA(kClass, nullptr);
      if (w) PostMessageA(w, WM_CLOSE, 0, 0);
      return w ? 0 : 1;
    }
    if (i + 1 >= argc) return Usage();
    if (!strcmp(argv[i], "--out")) outPath = argv[++i];
    else if (!strcmp(argv[i], "--ready")) readyPath = argv[++i];
    else if (!strcmp(argv[i], "--timeout")) timeoutSeconds = atoi(argv[++i]);
    else return Usage();
  }
  if (FindWindowA(kClass, nullptr)) {
    fprintf(stderr, "melvox-debugview: another viewer is running\n");
    return 1;
  }
  if (outPath && !(g_out = fopen(outPath, "ab"))) {
    fprintf(stderr, "melvox-debugview: cannot open %s\n", outPath);
    return 1;
  }
  g_debugMsg = RegisterWindowMessageA(".Vn_DebugMsg.") & 0xFFFF;
  WNDCLASSA wc = {};
  wc.lpfnWndProc = ViewerProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kClass;
  if (!RegisterClassA(&wc)) return 1;
  HWND w = CreateWindowA(kClass, "Melvox debug viewer", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                         nullptr, nullptr, wc.hInstance, nullptr);
  if (!w) return 1;
  if (timeoutSeconds > 0) SetTimer(w, 1, static_cast<UINT>(timeoutSeconds) * 1000, nullptr);
  if (readyPath) {
    if (FILE* r = fopen(readyPath, "wb")) fclose(r);
  }
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  if (g_out != stdout) fclose(g_out);
  return 0;
}
