// Melvox Demo: the tiny product that the demo setup installs. One window that says where
// it runs from and which saved update description its agent reads.
//
// Its command line picks how it behaves when something tries to end it, so the update
// agent's shutdown can be tried against each kind of product:
//   (none)      a normal window that closes on WM_CLOSE
//   /ask        asks before closing (Yes/No, No is the default) and stays on No
//   /noclose    ignores WM_CLOSE; a WM_QUIT still ends it
//   /hidden     the window is never shown
//   /hang       shows its window, then stops answering messages
//   /windowless makes no window at all and runs until it is ended
// It ends with the exit code carried by the WM_QUIT that ended its loop (0 normally).
#include <windows.h>

#include <cctype>
#include <string>

namespace {

enum class TMode { Normal, Ask, NoClose, Hidden, Hang, Windowless };

TMode g_mode = TMode::Normal;
std::string g_text;
bool g_asking = false;

TMode ModeFromCommandLine(const std::string& cmd) {
  std::string lower;
  for (char c : cmd) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const struct {
    const char* word;
    TMode mode;
  } kModes[] = {{"/ask", TMode::Ask}, {"/noclose", TMode::NoClose}, {"/hidden", TMode::Hidden}, {"/hang", TMode::Hang},
                  {"/windowless", TMode::Windowless}};
  for (const auto& m : kModes)
    if ((" " + lower + " ").find(std::string(" ") + m.word + " ") != std::string::npos) return m.mode;
  return TMode::Normal;
}

// WM_CLOSE as the mode says: true when the window is to be destroyed.
bool AgreesToClose(HWND w) {
  if (g_mode == TMode::NoClose) return false;
  if (g_mode != TMode::Ask) return true;
  if (g_asking) return false;  // one question at a time
  g_asking = true;
  const int answer = MessageBoxA(w, "Melvox Demo has unsaved work.\n\nClose it anyway?", "Melvox Demo",
                                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  g_asking = false;
  return answer == IDYES;
}

LRESULT CALLBACK DemoProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      RECT r;
      GetClientRect(w, &r);
      InflateRect(&r, -16, -16);
      SetBkMode(dc, TRANSPARENT);
      HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
      DrawTextA(dc, g_text.c_str(), -1, &r, DT_LEFT | DT_WORDBREAK);
      SelectObject(dc, old);
      EndPaint(w, &ps);
      return 0;
    }
    case WM_CLOSE:
      if (AgreesToClose(w)) DestroyWindow(w);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(w, msg, wp, lp);
}

}  // namespace

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR cmd, int show) {
  g_mode = ModeFromCommandLine(cmd ? cmd : "");
  if (g_mode == TMode::Windowless) {
    for (;;) Sleep(1000);  // a background worker of the product
  }
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  g_text = std::string("Hello from Melvox Demo 1.0.\r\n\r\nInstalled at:\r\n") + self +
           "\r\n\r\nIts update agent (DemoAgent.exe) and the saved update description "
           "(melvox-demo.original) lie beside it.";
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DemoProc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = "MelvoxDemoWindow";
  RegisterClassA(&wc);
  HWND w = CreateWindowA(wc.lpszClassName, "Melvox Demo", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                         CW_USEDEFAULT, 420, 220, nullptr, nullptr, inst, nullptr);
  if (g_mode != TMode::Hidden) {
    ShowWindow(w, show);
    UpdateWindow(w);
  }
  if (g_mode == TMode::Hang) {
    for (;;) Sleep(1000);  // a product stuck in a long computation: no message is read
  }
  MSG m;
  BOOL got;
  while ((got = GetMessageA(&m, nullptr, 0, 0)) > 0) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  return got == 0 ? static_cast<int>(m.wParam) : 1;
}
