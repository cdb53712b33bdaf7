// The inform dialog on Win32: a sizable window of its own class with a version-1 rich
// edit for the notice and, under a band, one button that opens the download address.
// Its own message loop keeps the one thread's other windows (the agent's timer, agent
// messages) alive while it is up.
#include <windows.h>
#include <richedit.h>
#include <shellapi.h>

#include <algorithm>
#include <string>

#include "support/Handles_win.h"
#include "support/Utils.h"
#include "support/Utils_win.h"
#include "support/VnDebug.h"
#include "ui/Dpi_win.h"
#include "ui/ModalLoop_win.h"
#include "ui/StubInformDlg.h"

namespace {

constexpr char kDialogClass[] = "VnRichEditBox";
// Pixels at 96 DPI; the dialog scales them to its own DPI.
constexpr int kButtonWidth = 160;
constexpr int kButtonHeight = 25;
constexpr int kBandHeight = 43;      // the pane ends this far above the bottom
constexpr int kButtonFromBottom = 33;
constexpr int kPaneLeft = 3;
constexpr int kTextFontHeight = 15;  // cell height in pixels
constexpr LPARAM kTextLimit = 262144;
constexpr int kPaneId = 100;
constexpr int kButtonId = 101;

// The open dialog; one at a time, cleared at each show.
struct TInformDialog {
  HWND window = nullptr;
  HWND pane = nullptr;
  HWND button = nullptr;
  HWND owner = nullptr;
  std::string address;  // empty: no button, no band
  std::string body;
  bool closed = false;
  // Fonts at the dialog's DPI, made again when it changes.
  int dpi = kBaseDpi;
  int charset = 0, fontSize = 8;
  std::string fontName;
  TGdiObject buttonFont, textFont;
  SIZE buttonSize{kButtonWidth, kButtonHeight};
};

TInformDialog g_dlg;
bool g_open = false;

// The shell opens the address with its default verb (the user's browser for a web
// address). A failure is not reported: the notice has been shown either way.
void OpenAddress(const std::string& address) {
  const HINSTANCE r =
      ShellExecuteA(nullptr, nullptr, address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  DbgPid() << " ShowInformDialog: open " << address << " = "
           << static_cast<long long>(reinterpret_cast<intptr_t>(r)) << '\n';
}

int S(int px) { return ScaleToDpi(px, g_dlg.dpi); }

// The band grows with the button: 10 pixels above it, 8 below.
int BandHeight() { return g_dlg.buttonSize.cy + S(kBandHeight - kButtonHeight); }

void LayOut(HWND w) {
  RECT c{};
  GetClientRect(w, &c);
  const int W = c.right, H = c.bottom;
  const bool withButton = g_dlg.button != nullptr;
  if (g_dlg.pane)
    MoveWindow(g_dlg.pane, S(kPaneLeft), 0, W - S(kPaneLeft), withButton ? H - BandHeight() : H, TRUE);
  if (g_dlg.button)
    MoveWindow(g_dlg.button, (W - g_dlg.buttonSize.cx) / 2,
               H - g_dlg.buttonSize.cy - S(kButtonFromBottom - kButtonHeight), g_dlg.buttonSize.cx,
               g_dlg.buttonSize.cy, TRUE);
}

void Paint(HWND w) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT c{};
  GetClientRect(w, &c);
  const int W = c.right, H = c.bottom;
  if (g_dlg.button) {
    const int top = H - BandHeight();
    RECT above{0, 0, W, top};
    FillRect(dc, &above, GetSysColorBrush(COLOR_WINDOW));
    RECT line{0, top, W, top + 1};
    FillRect(dc, &line, GetSysColorBrush(COLOR_3DDKSHADOW));
    RECT band{0, top + 1, W, H};
    FillRect(dc, &band, GetSysColorBrush(COLOR_BTNFACE));
  } else {
    FillRect(dc, &c, GetSysColorBrush(COLOR_WINDOW));
  }
  EndPaint(w, &ps);
}

void ApplyFonts();

LRESULT HandleDialogMessage(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_SIZE:
      LayOut(w);
      break;
    case WM_DPICHANGED: {
      // Moved to a monitor of another resolution: fonts and layout at the new DPI, at
      // the place and size Windows suggests.
      const TDpiChange change = ReadDpiChange(w, g_dlg.dpi, wp, lp);
      g_dlg.dpi = change.dpi;
      ApplyFonts();
      const RECT& r = change.rect;
      SetWindowPos(w, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      LayOut(w);
      return 0;
    }
    case WM_PAINT:
      Paint(w);
      return 0;
    case WM_COMMAND:
      if (g_dlg.button && reinterpret_cast<HWND>(lp) == g_dlg.button &&
          HIWORD(wp) == BN_CLICKED) {
        OpenAddress(g_dlg.address);
        PostMessageA(w, WM_CLOSE, 0, 0);
      }
      break;
    case WM_CLOSE:
      // The owner is enabled before the dialog goes, so that Windows activates it.
      if (g_dlg.owner) EnableWindow(g_dlg.owner, TRUE);
      break;
    case WM_DESTROY:
      g_dlg.closed = true;
      break;
    default:
      break;
  }
  return DefWindowProcA(w, m, wp, lp);
}

LRESULT CALLBACK DialogProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return HandleDialogMessage(w, m, wp, lp);
}

HFONT MakeFont(int height, int charset, const std::string& face) {
  return CreateFontA(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, static_cast<BYTE>(charset),
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     FF_SWISS | DEFAULT_PITCH, face.c_str());
}

// The button's size at the dialog's DPI: at least 160 x 25, wide enough for its caption.
SIZE ButtonSizeFor(HWND button, HFONT font) {
  SIZE size{S(kButtonWidth), S(kButtonHeight)};
  char caption[256] = {};
  GetWindowTextA(button, caption, sizeof caption);
  HDC dc = GetDC(button);
  HGDIOBJ old = SelectObject(dc, font);
  RECT r{0, 0, 0, 0};
  DrawTextA(dc, caption, -1, &r, DT_CALCRECT | DT_SINGLELINE);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(button, dc);
  size.cx = std::max<LONG>(size.cx, r.right - r.left + S(16));
  size.cy = std::max<LONG>(size.cy, tm.tmHeight + S(10));
  return size;
}

// Both fonts at the dialog's DPI, given to the pane and the button.
void ApplyFonts() {
  TGdiObject buttonFont(MakeFont(-PointsAtDpi(g_dlg.fontSize, g_dlg.dpi), g_dlg.charset, g_dlg.fontName));
  TGdiObject textFont(MakeFont(S(kTextFontHeight), g_dlg.charset, InformTextFace(g_dlg.fontName)));
  if (g_dlg.pane) {
    // A font set on the pane covers all its text: the body (RTF formatting and all) is
    // set after it.
    SendMessageA(g_dlg.pane, WM_SETFONT, reinterpret_cast<WPARAM>(textFont.Get()), FALSE);
    SetWindowTextA(g_dlg.pane, g_dlg.body.c_str());
  }
  if (g_dlg.button) {
    HFONT font = static_cast<HFONT>(buttonFont.Get());
    SendMessageA(g_dlg.button, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    g_dlg.buttonSize = ButtonSizeFor(g_dlg.button, font);
  }
  // The controls hold the new fonts now; the previous ones can go.
  g_dlg.buttonFont = std::move(buttonFont);
  g_dlg.textFont = std::move(textFont);
}

bool RegisterDialogClass() { return RegisterBoxClass(kDialogClass, DialogProc); }

// Width and height are pixels at 96 DPI: scaled, centred on the screen and kept inside
// the work area of its monitor.
HWND CreateDialogWindow(HWND owner, const std::string& title, int width, int height) {
  width = S(width);
  height = S(height);
  const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  const RECT at = KeepInside({x, y, x + width, y + height}, WorkAreaOf(owner && IsWindow(owner) ? owner : nullptr));
  return CreateWindowExA(WS_EX_DLGMODALFRAME, kDialogClass, title.c_str(),
                         WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, at.left, at.top,
                         at.right - at.left, at.bottom - at.top, owner, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

// The rich edit shows RTF as formatted text and anything else as it stands.
HWND CreatePane(HWND dialog, bool rightToLeft) {
  DWORD style = WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_READONLY | ES_MULTILINE;
  DWORD exStyle = 0;
  if (rightToLeft) {
    style |= ES_RIGHT;
    exStyle |= WS_EX_RTLREADING;
  }
  HINSTANCE inst = GetModuleHandleA(nullptr);
  const HMENU id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPaneId));
  HWND pane = CreateWindowExA(exStyle, "RICHEDIT", "", style, 0, 0, 10, 10, dialog, id, inst, nullptr);
  if (!pane) {  // no rich edit library: the text as it stands rather than no text
    DbgPid() << " ShowInformDialog: no RICHEDIT: " << LastErrorText() << '\n';
    pane = CreateWindowExA(exStyle, "EDIT", "", style, 0, 0, 10, 10, dialog, id, inst, nullptr);
    if (!pane) return nullptr;
  }
  SendMessageA(pane, EM_EXLIMITTEXT, 0, kTextLimit);
  SendMessageA(pane, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(GetSysColor(COLOR_WINDOW)));
  return pane;
}

HWND CreateButton(HWND dialog, const std::string& caption) {
  HWND b = CreateWindowExA(0, "BUTTON", caption.c_str(),
                           WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0,
                           kButtonWidth, kButtonHeight, dialog,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(kButtonId)),
                           GetModuleHandleA(nullptr), nullptr);
  if (!b) return nullptr;
  SetWindowLongPtrA(b, GWLP_USERDATA, 1);
  return b;
}

// The window is not a dialog box, so Enter and Escape get no dialog handling of their
// own: Enter presses the (default) button, Escape closes as the title bar does.
bool HandleKey(const MSG& msg) {
  if (msg.message != WM_KEYDOWN) return false;
  if (msg.hwnd != g_dlg.window && !IsChild(g_dlg.window, msg.hwnd)) return false;
  if (msg.wParam == VK_RETURN && g_dlg.button) {
    SendMessageA(g_dlg.button, BM_CLICK, 0, 0);
    return true;
  }
  if (msg.wParam == VK_ESCAPE) {
    PostMessageA(g_dlg.window, WM_CLOSE, 0, 0);
    return true;
  }
  return false;
}

// The program ending closes the dialog and leaves the quit for the outer loop.
void RunDialogLoop() { RunModalLoop(g_dlg.window, g_dlg.owner, g_dlg.closed, HandleKey); }

// The class is registered for this show only, so it is there exactly while the
// dialog is.
class TDialogClass {
public:
  TDialogClass() : registered_(RegisterDialogClass()) {}
  ~TDialogClass() {
    if (registered_) UnregisterClassA(kDialogClass, GetModuleHandleA(nullptr));
  }
  TDialogClass(const TDialogClass&) = delete;
  TDialogClass& operator=(const TDialogClass&) = delete;
  bool Registered() const { return registered_; }

private:
  bool registered_;
};

bool RunDialog(HWND owner, const std::string& title, const std::string& caption, int charset,
               int fontSize, const std::string& fontName, bool rightToLeft, int height,
               int width, const std::string& address, const std::string& body) {
  // Stays loaded for the process, like the message box's.
  LoadSystemLibrary("RICHED32.DLL");
  const TDialogClass dialogClass;
  if (!dialogClass.Registered()) {
    DbgPid() << " ShowInformDialog: class not registered: " << LastErrorText() << '\n';
    return false;
  }
  TDisabledOwner disabled(owner);
  g_dlg = TInformDialog{};
  g_dlg.owner = owner;
  g_dlg.address = address;
  g_dlg.charset = charset;
  g_dlg.fontSize = fontSize;
  g_dlg.fontName = fontName;
  // The owner's monitor decides the resolution (the primary one without an owner).
  g_dlg.dpi = owner && IsWindow(owner) ? WindowDpi(owner) : SystemDpi();
  g_dlg.window = CreateDialogWindow(owner, title, width, height);
  if (!g_dlg.window) {
    DbgPid() << " ShowInformDialog: no window: " << LastErrorText() << '\n';
    g_dlg = TInformDialog{};
    return false;
  }
  g_dlg.body = body;
  g_dlg.pane = CreatePane(g_dlg.window, rightToLeft);
  if (!address.empty()) g_dlg.button = CreateButton(g_dlg.window, caption);
  // Placed, the window may be at another DPI than its owner's.
  g_dlg.dpi = WindowDpi(g_dlg.window);
  ApplyFonts();
  LayOut(g_dlg.window);
  SetForegroundWindow(g_dlg.window);
  SetActiveWindow(g_dlg.window);
  SetFocus(g_dlg.button ? g_dlg.button : g_dlg.window);
  RunDialogLoop();
  g_dlg = TInformDialog{};
  return true;
}

}  // namespace

bool ShowInformDialog(uintptr_t owner, const std::string& title, const std::string& buttonCaption,
                      int charset, int fontSize, const std::string& fontName, bool rightToLeft,
                      int height, int width, const std::string& downloadAddress,
                      const std::string& body) {
  std::string address = TrimText(downloadAddress);
  if (!address.empty() && !IsWebAddress(address)) {
    DbgPid() << " ShowInformDialog: not a web address, not offered: " << address << '\n';
    address.clear();
  }
  if (body.empty()) {
    if (address.empty()) return false;
    OpenAddress(address);
    return true;
  }
  if (g_open) {
    // The dialog state is process-wide; a second dialog from inside the first one's
    // loop would tear it.
    DbgPid() << " ShowInformDialog: a dialog is already open, not shown: " << title << '\n';
    return false;
  }
  g_open = true;
  bool shown = false;
  shown = RunDialog(reinterpret_cast<HWND>(owner), title, buttonCaption, charset, fontSize,
                    fontName, rightToLeft, height, width, address, body);
  g_open = false;
  return shown;
}

uintptr_t CurrentInformDialog() { return reinterpret_cast<uintptr_t>(g_dlg.window); }
