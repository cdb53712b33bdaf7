// Melvox Demo: the tiny product that the demo setup installs. One window that says where
// it runs from and which saved update description its agent reads.
#include <windows.h>

#include <string>

namespace {

std::string g_text;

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
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(w, msg, wp, lp);
}

}  // namespace

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int show) {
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
  ShowWindow(w, show);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  return 0;
}
