// The markup message box on Win32: a topmost, owner-modal window with a blue band, a
// version-1 rich edit for the text (bold runs), a button band and its own message loop.
#include <windows.h>
#include <richedit.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/Handles_win.h"
#include "support/Utils.h"
#include "support/Utils_win.h"
#include "support/VnDebug.h"
#include "support/VnSUB.h"
#include "ui/Dpi_win.h"
#include "ui/ModalLoop_win.h"
#include "ui/VnMsgBox.h"

namespace {

constexpr char kBoxClass[] = "VnMsgBox";
constexpr UINT_PTR kTimeoutTimer = 1;
constexpr int kTextId = 100;
constexpr int kMaxButtons = 3;
constexpr size_t kMaxShownText = 32767;
constexpr int64_t kRepaintAfterBoxMs = 100;  // the window under a closed box is drawn again

// Process-wide box state: one box at a time.
// The font of boxes to come (SetMsgBoxFont).
struct TBoxFont {
  std::string name = "Tahoma";
  int size = 8;
  int charset = 1;
};

// The state of the open box; a second box is refused while one is open.
struct TOpenBox {
  HWND window = nullptr;
  HWND buttons[kMaxButtons] = {};
  int buttonCount = 0;
  std::vector<std::string> captions;
  int result = kIdClosed;
  int timeout = 0;
  SIZE requested = {0, 0};  // what the rich edit asked for (bold-fit rule)
  HWND prevActive = nullptr;
  HWND lastFocus = nullptr;  // the control that had the focus when the box lost the activation
  bool done = false;
  bool noClose = false;
  HFONT font = nullptr;
  HICON icon = nullptr;
  // What a new layout (a DPI change) needs again.
  HWND text = nullptr;
  std::string plain;
  std::vector<TBoldRun> runs;
  uint32_t style = 0;
  int dpi = kBaseDpi;
  RECT workArea{};
  TBoxMetrics metrics;
  bool layingOut = false;
};

TBoxFont g_boxFont;
TOpenBox g_box;
bool g_open = false;
bool g_unattended = false;
UINT g_autoPlayMsg = 0;
HMODULE g_richEdit = nullptr;

// Width of a line as the rich edit lays it out: tabs stop every half inch.
int LineWidth(HDC dc, const std::string& line, int tabWidth) {
  int x = 0;
  size_t from = 0;
  for (;;) {
    const size_t tab = line.find('\t', from);
    const size_t end = tab == std::string::npos ? line.size() : tab;
    if (end > from) {
      SIZE s{};
      GetTextExtentPoint32A(dc, line.data() + from, static_cast<int>(end - from), &s);
      x += s.cx;
    }
    if (tab == std::string::npos) return x;
    x = (x / tabWidth + 1) * tabWidth;
    from = tab + 1;
  }
}

// The box font at the box's DPI; buttons and text take it at their next layout.
HFONT MakeBoxFont(int dpi) {
  return CreateFontA(-PointsAtDpi(g_boxFont.size, dpi), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                     static_cast<BYTE>(g_boxFont.charset), OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS | DEFAULT_PITCH,
                     g_boxFont.name.c_str());
}

// The text's lines and the captions, measured in the box font.
void Measure(HWND box, const std::string& plain, TBoxInput& in) {
  HDC dc = GetDC(box);
  HGDIOBJ old = SelectObject(dc, g_box.font);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  in.lineHeight = tm.tmHeight + tm.tmExternalLeading;
  if (SameText(TrimText(g_boxFont.name), "MS PGothic")) in.lineHeight += 1;
  const int tabWidth = std::max(1, PointsAtDpi(36, in.dpi));
  for (const std::string& line : MeasuredLines(plain)) in.lineWidths.push_back(LineWidth(dc, line, tabWidth));
  in.captionHeight = tm.tmHeight;
  for (const std::string& caption : g_box.captions) {
    // As the button draws it: "&" marks the access letter, "&&" is one "&".
    RECT r{0, 0, 0, 0};
    DrawTextA(dc, caption.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE);
    in.captionWidths.push_back(r.right - r.left);
  }
  SelectObject(dc, old);
  ReleaseDC(box, dc);
}

void SizeWindow(HWND w, int cx, int cy) {
  SetWindowPos(w, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TSize WindowSize(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return {r.right - r.left, r.bottom - r.top};
}

TSize ClientSize(HWND w) {
  RECT r{};
  GetClientRect(w, &r);
  return {r.right, r.bottom};
}

TFrameMetrics FrameMetrics(int dpi) {
  return {SystemMetricAtDpi(SM_CXSIZEFRAME, dpi), SystemMetricAtDpi(SM_CYSIZEFRAME, dpi),
          SystemMetricAtDpi(SM_CYCAPTION, dpi)};
}

void FillTextControl(HWND text, const std::string& plain, const std::vector<TBoldRun>& runs) {
  SendMessageA(text, EM_SETEVENTMASK, 0, ENM_REQUESTRESIZE);
  SendMessageA(text, WM_SETFONT, reinterpret_cast<WPARAM>(g_box.font), FALSE);
  SendMessageA(text, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(GetSysColor(COLOR_WINDOW)));
  SetWindowTextA(text, plain.c_str());
  for (const TBoldRun& run : runs) {
    CHARRANGE range{run.start, run.end};
    SendMessageA(text, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMATA cf{};
    cf.cbSize = sizeof cf;
    cf.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT;
    cf.dwEffects = CFE_BOLD;
    SendMessageA(text, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
  }
  CHARRANGE none{0, 0};
  SendMessageA(text, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&none));
}

// Bold text is wider than measured: widen in steps of 10 until the control asks for no
// more height than measured; if no step does, the widest width it asked for and a step.
// Never past the screen (maxWidth).
void FitBoldText(HWND text, TSize measured, int maxWidth, int step) {
  int kept = measured.cx;
  for (int i = 0; i <= 20; ++i) {
    const int cx = std::min(measured.cx + step * i, maxWidth);
    SizeWindow(text, cx, measured.cy);
    SendMessageA(text, EM_REQUESTRESIZE, 0, 0);
    if (g_box.requested.cy <= measured.cy) return;
    kept = std::max<int>(kept, g_box.requested.cx);
    if (cx == maxWidth) break;
  }
  SizeWindow(text, std::min(kept + step, maxWidth), measured.cy);
}

HWND CreateTextControl(DWORD style, DWORD exStyle, const TRect& at) {
  HINSTANCE inst = GetModuleHandleA(nullptr);
  HWND w = CreateWindowExA(exStyle, "RICHEDIT", "", style, at.x, at.y, at.cx, at.cy, g_box.window,
                           reinterpret_cast<HMENU>(kTextId), inst, nullptr);
  if (!w)  // no rich edit library: plain text rather than no text
    w = CreateWindowExA(exStyle, "EDIT", "", style, at.x, at.y, at.cx, at.cy, g_box.window,
                        reinterpret_cast<HMENU>(kTextId), inst, nullptr);
  return w;
}

// The icon at the box's size (32 pixels at 96 DPI); the box destroys it.
HICON IconOfStyle(uint32_t style, int size) {
  LPCSTR id = nullptr;
  switch (style & kMbIconMask) {
    case 0x10: id = IDI_HAND; break;
    case 0x20: id = IDI_QUESTION; break;
    case 0x30: id = IDI_EXCLAMATION; break;
    case 0x40: id = IDI_ASTERISK; break;
    default: break;
  }
  HICON icon = id ? LoadIconAtSize(nullptr, id, size) : LoadIconAtSize(GetModuleHandleA(nullptr), "MainIcon", size);
  return icon ? icon : LoadIconAtSize(nullptr, IDI_APPLICATION, size);
}

void Paint(HWND w) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  const TSize c = ClientSize(w);
  RECT all{0, 0, c.cx, c.cy};
  FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
  const TBoxMetrics& bm = g_box.metrics;
  const int top = c.cy - bm.ButtonBand();  // 36 at 96 DPI
  RECT shadow{0, top - 1, c.cx, top};
  FillRect(dc, &shadow, GetSysColorBrush(COLOR_3DDKSHADOW));
  RECT white{0, top, c.cx, top + 1};
  FillRect(dc, &white, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  RECT band{0, top + 1, c.cx, c.cy};
  FillRect(dc, &band, GetSysColorBrush(COLOR_BTNFACE));
  RECT blue{0, 0, bm.BandWidth(), top - 1};
  HBRUSH blueBrush = CreateSolidBrush(RGB(0, 78, 152));
  FillRect(dc, &blue, blueBrush);
  DeleteObject(blueBrush);
  if (g_box.icon) DrawIconEx(dc, bm.S(11), bm.S(20), g_box.icon, bm.S(32), bm.S(32), 0, nullptr, DI_NORMAL);
  EndPaint(w, &ps);
}

int ButtonSlot(HWND w) {
  for (int i = 0; i < g_box.buttonCount; ++i)
    if (g_box.buttons[i] == w) return i;
  return -1;
}

int ButtonValue(int slot) {
  return static_cast<int>(GetWindowLongPtrA(g_box.buttons[slot], GWLP_USERDATA));
}

void Choose(int value) {
  g_box.result = value;
  PostMessageA(g_box.window, WM_CLOSE, 0, 0);
}

void LayOutBoxAtDpi();

LRESULT HandleBoxMessage(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_CREATE:
      if (g_box.timeout > 0) SetTimer(w, kTimeoutTimer, static_cast<UINT>(g_box.timeout), nullptr);
      break;
    case WM_PAINT:
      Paint(w);
      return 0;
    case WM_COMMAND: {
      const int slot = ButtonSlot(reinterpret_cast<HWND>(lp));
      if (slot >= 0 && HIWORD(wp) == BN_CLICKED) Choose(ButtonValue(slot));
      return 0;
    }
    case WM_TIMER:
      if (wp == kTimeoutTimer) {
        Choose(g_box.buttonCount ? ButtonValue(0) : kIdClosed);
        return 0;
      }
      break;
    case WM_NOTIFY: {
      const NMHDR* h = reinterpret_cast<const NMHDR*>(lp);
      if (h && h->code == EN_REQUESTRESIZE) {
        const RECT& r = reinterpret_cast<const REQRESIZE*>(lp)->rc;
        g_box.requested = {r.right - r.left, r.bottom - r.top};
      }
      return 0;
    }
    case WM_DPICHANGED:
      // Moved to a monitor of another resolution: everything again at the new DPI, in
      // that monitor's work area.
      if (!g_box.layingOut) {
        const TDpiChange change = ReadDpiChange(w, g_box.dpi, wp, lp);
        g_box.dpi = change.dpi;
        g_box.workArea = WorkAreaAround(change.rect);
        g_box.layingOut = true;
        LayOutBoxAtDpi();
        g_box.layingOut = false;
      }
      return 0;
    case WM_ACTIVATE:
      // As a dialog does: the focus leaves with the activation and comes back with it, so
      // that Return still presses the button after another program took the focus and
      // the user clicked the box again.
      if (LOWORD(wp) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (focus && IsChild(w, focus)) g_box.lastFocus = focus;
        return 0;
      }
      if (g_box.lastFocus && IsWindow(g_box.lastFocus)) {
        SetFocus(g_box.lastFocus);
        return 0;
      }
      if (g_box.buttonCount) {
        SetFocus(g_box.buttons[DefaultButtonSlot(g_box.style, g_box.buttonCount)]);
        return 0;
      }
      break;
    case WM_SYSCOMMAND:
      // Greying the menu item is not enough everywhere: Alt+F4 must do nothing too.
      if ((wp & 0xFFF0) == SC_CLOSE && g_box.noClose) return 0;
      break;
    case WM_CLOSE:
      if (g_box.prevActive) {
        EnableWindow(g_box.prevActive, TRUE);
        SetActiveWindow(g_box.prevActive);
        SetFocus(g_box.prevActive);
      }
      KillTimer(w, kTimeoutTimer);
      break;
    case WM_DESTROY:
      if (g_box.font) DeleteObject(g_box.font);
      g_box.font = nullptr;
      if (g_box.icon) DestroyIcon(g_box.icon);
      g_box.icon = nullptr;
      g_box.done = true;
      break;
    default:
      if (g_autoPlayMsg && m == g_autoPlayMsg) return 1;
      break;
  }
  return DefWindowProcA(w, m, wp, lp);
}

LRESULT CALLBACK BoxProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return HandleBoxMessage(w, m, wp, lp); }

void MoveFocus(int from, int to) {
  if (g_box.buttonCount == 0) return;
  if (from >= 0) SendMessageA(g_box.buttons[from], BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  SendMessageA(g_box.buttons[to], BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  SetFocus(g_box.buttons[to]);
}

int FocusedOrDefaultSlot() {
  const int focused = ButtonSlot(GetFocus());
  if (focused >= 0) return focused;
  for (int i = 0; i < g_box.buttonCount; ++i)
    if (GetWindowLongA(g_box.buttons[i], GWL_STYLE) & BS_DEFPUSHBUTTON) return i;
  return 0;
}

// Access letters, arrows, Tab and Enter. True when the message was used up.
bool HandleKey(const MSG& msg) {
  if (msg.hwnd != g_box.window && !IsChild(g_box.window, msg.hwnd)) return false;
  int target = -1;
  if (msg.message == WM_CHAR) {
    target = SlotForChar(g_box.captions, static_cast<char>(msg.wParam));
  } else if (msg.message == WM_KEYDOWN) {
    const bool back = msg.wParam == VK_LEFT || msg.wParam == VK_UP ||
                      (msg.wParam == VK_TAB && GetKeyState(VK_SHIFT) < 0);
    const bool forth = !back && (msg.wParam == VK_TAB || msg.wParam == VK_RIGHT || msg.wParam == VK_DOWN);
    if ((back || forth) && g_box.buttonCount > 0) {
      const int from = FocusedOrDefaultSlot();
      const int to = (from + (back ? g_box.buttonCount - 1 : 1)) % g_box.buttonCount;
      for (int i = 0; i < g_box.buttonCount; ++i)
        if (i != to) SendMessageA(g_box.buttons[i], BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
      MoveFocus(-1, to);
      return true;
    }
    if (msg.wParam == VK_RETURN) {
      target = ButtonSlot(GetFocus());
    } else {
      target = SlotForKey(g_box.captions, static_cast<unsigned>(msg.wParam));
    }
  }
  if (target < 0) return false;
  Choose(ButtonValue(target));
  return true;
}

// ---- The box's steps ----

// Fresh state and the window class; the owner is disabled while the box is up.
void BeginBox(uint32_t style, int timeoutMs) {
  if (!g_richEdit) g_richEdit = static_cast<HMODULE>(LoadSystemLibrary("RICHED32.DLL"));
  g_box = TOpenBox{};
  g_box.timeout = timeoutMs;
  g_box.noClose = (style & kMbNoClose) != 0;
  RegisterBoxClass(kBoxClass, BoxProc);
}

// Releases what BeginBox took when the box could not be made or has closed.
void EndBox() {
  if (g_box.font) DeleteObject(g_box.font);
  if (g_box.icon) DestroyIcon(g_box.icon);
  g_box = TOpenBox{};
  UnregisterClassA(kBoxClass, GetModuleHandleA(nullptr));
}

bool CreateBoxWindow(HWND owner, const std::string& title) {
  g_box.window = CreateWindowExA(WS_EX_DLGMODALFRAME | WS_EX_TOPMOST, kBoxClass, title.c_str(),
                                 WS_VISIBLE | WS_CAPTION | WS_SYSMENU, -100, -100, 10, 10, owner,
                                 nullptr, GetModuleHandleA(nullptr), nullptr);
  if (!g_box.window) {
    DbgPid() << " ShowMsgBox: no window: " << LastErrorText() << '\n';
    return false;
  }
  if (g_box.noClose) EnableMenuItem(GetSystemMenu(g_box.window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  // The box opens on its owner's monitor (the primary one without an owner), at that
  // monitor's resolution.
  const HWND ownerShown = owner && IsWindow(owner) ? owner : nullptr;
  g_box.workArea = WorkAreaOf(ownerShown);
  g_box.dpi = ownerShown ? WindowDpi(ownerShown) : WindowDpi(g_box.window);
  return true;
}

// The buttons of the style with their captions from the list, placed by the layout.
void CreateButtons(uint32_t style, const std::string& buttonList) {
  const std::vector<TMsgButton> set = ButtonsOfStyle(style);
  const std::string list = buttonList.empty() ? std::string(kDefaultButtonList) : buttonList;
  g_box.buttonCount = static_cast<int>(set.size());
  const int def = DefaultButtonSlot(style, g_box.buttonCount);
  for (int i = 0; i < g_box.buttonCount; ++i) {
    const std::string caption = ButtonCaption(list, set[i].captionIndex);
    g_box.captions.push_back(caption);
    g_box.buttons[i] = CreateWindowExA(
        0, "BUTTON", caption.c_str(),
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), 0, 0,
        kButtonWidth, kButtonHeight, g_box.window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(200 + i)), GetModuleHandleA(nullptr), nullptr);
    SetWindowLongPtrA(g_box.buttons[i], GWLP_USERDATA, set[i].result);
  }
}

TSize WorkSize() {
  return {g_box.workArea.right - g_box.workArea.left, g_box.workArea.bottom - g_box.workArea.top};
}

// The text control at its final size (bold runs fitted), or null when it is made only at
// its final place. textSize and scrolls come back as the layout needs them.
HWND PrepareTextControl(const TBoxPlan& plan, const TFrameMetrics& frame, TSize& textSize,
                        bool& scrolls, DWORD textStyle, DWORD textExStyle) {
  // Bold runs need the filled control to find their width; any other text is laid out
  // once, at its final place (a long text takes the control seconds per layout).
  if (g_box.runs.empty() || scrolls) return nullptr;
  HWND textCtl = CreateTextControl(textStyle, textExStyle, {0, 0, textSize.cx, textSize.cy});
  if (!textCtl) return nullptr;
  FillTextControl(textCtl, g_box.plain, g_box.runs);
  SizeWindow(textCtl, textSize.cx, textSize.cy);
  FitBoldText(textCtl, plan.measured, plan.maxTextWidth, plan.metrics.S(10));
  textSize = WindowSize(textCtl);
  // Wrapped to the screen's width, the text may now be too tall for it: it scrolls.
  const int tooTall = BoxSize(textSize, frame, plan.metrics).cy - WorkSize().cy;
  if (tooTall > 0) {
    DestroyWindow(textCtl);
    scrolls = true;
    textSize.cy = std::max(textSize.cy - tooTall, plan.metrics.S(39));
    textSize.cx = std::min(textSize.cx + SystemMetricAtDpi(SM_CXVSCROLL, g_box.dpi), plan.maxTextWidth);
    return nullptr;
  }
  return textCtl;
}

// Font, text control, box size and place, and buttons, all at the box's DPI and inside
// its monitor's work area. Run once when the box opens and again when its DPI changes.
void LayOutBoxAtDpi() {
  HFONT oldFont = g_box.font;
  g_box.font = MakeBoxFont(g_box.dpi);
  if (g_box.text) DestroyWindow(g_box.text);
  g_box.text = nullptr;

  TBoxInput in;
  in.dpi = g_box.dpi;
  in.frame = FrameMetrics(g_box.dpi);
  in.scrollBarWidth = SystemMetricAtDpi(SM_CXVSCROLL, g_box.dpi);
  in.work = WorkSize();
  Measure(g_box.window, g_box.plain, in);
  const TBoxPlan plan = PlanBox(in);
  g_box.metrics = plan.metrics;

  bool scrolls = plan.scrolls;
  DWORD textStyle = WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | ES_WANTRETURN;
  if (g_box.style & kMbRight) textStyle |= ES_RIGHT;
  const DWORD textExStyle = (g_box.style & kMbRtlReading) ? WS_EX_RTLREADING : 0;
  TSize textSize = plan.text;
  HWND textCtl = PrepareTextControl(plan, in.frame, textSize, scrolls, textStyle, textExStyle);
  if (scrolls) textStyle |= WS_VSCROLL;

  const TSize box = FittedBoxSize(textSize, in.frame, plan.metrics, in.work);
  RECT at{g_box.workArea.left + (in.work.cx - box.cx) / 2, g_box.workArea.top + (in.work.cy - box.cy) / 2, 0, 0};
  if (g_box.plain.find("Do you want to store the new Entry in") != std::string::npos &&
      DeveloperDiagnostics()) {
    at.left += 150;
    at.top += 150;
  }
  at = KeepInside({at.left, at.top, at.left + box.cx, at.top + box.cy}, g_box.workArea);
  SetWindowPos(g_box.window, nullptr, at.left, at.top, box.cx, box.cy, SWP_NOZORDER);
  ShowWindow(g_box.window, SW_SHOW);

  const TSize client = ClientSize(g_box.window);
  const TRect place = TextControlPlace(client, textSize, plan.metrics);
  if (textCtl) {
    SetWindowPos(textCtl, nullptr, place.x, place.y, place.cx, place.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    textCtl = CreateTextControl(textStyle, textExStyle, place);
    if (textCtl) FillTextControl(textCtl, g_box.plain, g_box.runs);
  }
  if (textCtl) ShowWindow(textCtl, SW_SHOW);
  g_box.text = textCtl;

  for (int i = 0; i < g_box.buttonCount; ++i) {
    const TRect b = ButtonPlace(client, i, g_box.buttonCount, plan.metrics);
    SendMessageA(g_box.buttons[i], WM_SETFONT, reinterpret_cast<WPARAM>(g_box.font), FALSE);
    SetWindowPos(g_box.buttons[i], nullptr, b.x, b.y, b.cx, b.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (g_box.icon) DestroyIcon(g_box.icon);
  g_box.icon = IconOfStyle(g_box.style, plan.metrics.S(32));
  if (oldFont) DeleteObject(oldFont);
  InvalidateRect(g_box.window, nullptr, TRUE);
}

// The first layout: placing the box can move it to a monitor of another DPI (and its
// change message comes while the layout runs): then once more at that DPI.
void LayOutBox() {
  g_box.layingOut = true;
  for (int i = 0; i < 2; ++i) {
    LayOutBoxAtDpi();
    const int now = WindowDpi(g_box.window);
    if (now == g_box.dpi) break;
    g_box.dpi = now;
  }
  g_box.layingOut = false;
}

void FocusDefaultButton(uint32_t style) {
  SetForegroundWindow(g_box.window);
  SetActiveWindow(g_box.window);
  if (g_box.buttonCount) SetFocus(g_box.buttons[DefaultButtonSlot(style, g_box.buttonCount)]);
  else SetFocus(g_box.window);
}

// The box's own message loop, until a button, a key, the time-out or Close ends it.
// The program ending closes the box (as Close) and leaves the quit for the outer loop.
int RunBoxLoop() {
  if (!RunModalLoop(g_box.window, g_box.prevActive, g_box.done, HandleKey)) g_box.result = kIdClosed;
  return g_box.result;
}

int RunBox(HWND owner, const std::string& text, const std::string& title,
           const std::string& buttonList, uint32_t style, int timeoutMs) {
  // Owner-modal: the active window is disabled for as long as the box is up, whatever
  // way the box ends.
  const HWND active = GetActiveWindow();
  TDisabledOwner disabled(active);
  // A per-box reference to the rich edit library, released when the box is gone.
  const TLibrary boxRichEdit(static_cast<HMODULE>(LoadSystemLibrary("RICHED32.DLL")));
  BeginBox(style, timeoutMs);
  g_box.prevActive = active;
  if (!CreateBoxWindow(owner, title)) {
    EndBox();
    return kIdClosed;
  }
  style &= ~kMbNoClose;
  g_box.style = style;
  g_box.plain = SplitBoldRuns(ConvertMarkup(text), g_box.runs);
  // What the rich edit holds by default; no one reads a longer box, and laying out a
  // longer text takes the control many seconds.
  if (g_box.plain.size() > kMaxShownText) g_box.plain.resize(kMaxShownText);
  CreateButtons(style, buttonList);
  LayOutBox();
  FocusDefaultButton(style);
  const int result = RunBoxLoop();
  EndBox();
  return result;
}

}  // namespace

void SetMsgBoxFont(const std::string& name, int size, int charset) {
  g_boxFont.name = name;
  if (size != 0) g_boxFont.size = size;
  g_boxFont.charset = charset;
}

int ShowMsgBox(intptr_t mode, const std::string& text, const std::string& title,
               const std::string& buttonList, int charset, uint32_t style, int timeoutMs) {
  if (g_open) {
    // The box state is process-wide; a second box from inside the first one's loop
    // would tear it. Refuse it rather than corrupt the open one.
    DbgPid() << " ShowMsgBox: a box is already open, not shown: " << title << '\n';
    return kIdClosed;
  }
  if (g_unattended) {
    DbgPid() << " Unattended, no box: " << title << ": " << text << '\n';
    return kIdClosed;
  }
  if (charset == 177 || charset == 178) style |= kMbRight | kMbRtlReading;
  std::string body = text;
  if (mode == 0) body = HeadingText(title, text);
  if (mode == 2) style |= kMbNoClose;
  HWND owner = mode <= 2 ? GetActiveWindow() : reinterpret_cast<HWND>(mode);
  g_open = true;
  int result = kIdClosed;
  result = RunBox(owner, body, title, buttonList, style, timeoutMs);
  g_open = false;
  PauseForEye(kRepaintAfterBoxMs);
  return result;
}

namespace {
std::string KindTitle(const std::string& title, int kind) {
  return title.empty() ? SUB::Item(kKindNames, kind) : title;
}
std::string ButtonsOrDefault(const std::string& list) {
  return list.empty() ? std::string(kDefaultButtonList) : list;
}
}  // namespace

void MsgBoxError(intptr_t mode, const std::string& text, const std::string& title, int charset,
                 const std::string& buttonList) {
  ShowMsgBox(mode, text, KindTitle(title, 0), ButtonsOrDefault(buttonList), charset, 0x10, 0);
}

void MsgBoxAttention(intptr_t mode, const std::string& text, const std::string& title,
                     int timeoutMs, int charset, const std::string& buttonList) {
  ShowMsgBox(mode, text, KindTitle(title, 1), ButtonsOrDefault(buttonList), charset, 0x30,
             timeoutMs);
}

bool MsgBoxConfirm(intptr_t mode, const std::string& text, const std::string& title,
                   int timeoutMs, int charset, const std::string& buttonList) {
  return ShowMsgBox(mode, text, KindTitle(title, 2), ButtonsOrDefault(buttonList), charset, 0x24,
                    timeoutMs) == kIdYes;
}

bool MsgBoxOkCancel(intptr_t mode, const std::string& text, const std::string& title,
                    int charset, const std::string& buttonList) {
  return ShowMsgBox(mode, text, KindTitle(title, 2), ButtonsOrDefault(buttonList), charset, 0x21,
                    0) == kIdOk;
}

void* CurrentMsgBoxWindow() { return g_box.window; }

void SetMsgBoxUnattended(bool on) { g_unattended = on; }
bool MsgBoxUnattended() { return g_unattended; }

void SetAutoPlayCancel(bool on) {
  g_autoPlayMsg = on ? RegisterWindowMessageA("QueryCancelAutoPlay") : 0;
}

unsigned AutoPlayCancelMessage() { return g_autoPlayMsg; }
