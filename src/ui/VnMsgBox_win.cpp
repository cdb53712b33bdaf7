// The markup message box on Win32: a topmost, owner-modal window with a blue band, a
// version-1 rich edit for the text (bold runs), a button band and its own message loop.
#include <windows.h>
#include <richedit.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "support/Utils.h"
#include "support/UtilsWin.h"
#include "support/VnDebug.h"
#include "support/VnSUB.h"
#include "ui/VnMsgBox.h"

namespace {

constexpr char kBoxClass[] = "VnMsgBox";
constexpr UINT_PTR kTimeoutTimer = 1;
constexpr int kTextId = 100;
constexpr int kMaxButtons = 3;
constexpr size_t kMaxShownText = 32767;

// Process-wide box state: one box at a time.
std::string g_fontName = "Tahoma";
int g_fontSize = 8;
int g_charset = 1;
int g_result = 0;
HWND g_box = nullptr;
HWND g_buttons[kMaxButtons] = {};
int g_buttonCount = 0;
std::vector<std::string> g_captions;
int g_timeout = 0;
SIZE g_requested = {0, 0};
HWND g_prevActive = nullptr;
bool g_done = false;
bool g_open = false;
bool g_noClose = false;
HFONT g_font = nullptr;
HICON g_icon = nullptr;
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

TSize MeasureText(HWND box, const std::string& plain) {
  HDC dc = GetDC(box);
  HGDIOBJ old = SelectObject(dc, g_font);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  int lineHeight = tm.tmHeight + tm.tmExternalLeading;
  if (SameText(TrimText(g_fontName), "MS PGothic")) lineHeight += 1;
  const int tabWidth = std::max(1, PointsToPixels(36));
  std::vector<int> widths;
  for (const std::string& line : MeasuredLines(plain)) widths.push_back(LineWidth(dc, line, tabWidth));
  SelectObject(dc, old);
  ReleaseDC(box, dc);
  return TextBlockSize(widths, lineHeight);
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

RECT WorkArea() {
  RECT wa{};
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &wa, 0))
    wa = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return wa;
}

TFrameMetrics FrameMetrics() {
  return {GetSystemMetrics(SM_CXSIZEFRAME), GetSystemMetrics(SM_CYSIZEFRAME),
          GetSystemMetrics(SM_CYCAPTION)};
}

void FillTextControl(HWND text, const std::string& plain, const std::vector<TBoldRun>& runs) {
  SendMessageA(text, EM_SETEVENTMASK, 0, ENM_REQUESTRESIZE);
  SendMessageA(text, WM_SETFONT, reinterpret_cast<WPARAM>(g_font), FALSE);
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
// more height than measured.
void FitBoldText(HWND text, TSize measured) {
  int kept = measured.cx;
  for (int i = 0; i <= 20; ++i) {
    SizeWindow(text, measured.cx + 10 * i, measured.cy);
    SendMessageA(text, EM_REQUESTRESIZE, 0, 0);
    if (g_requested.cy <= measured.cy) return;
    kept = std::max<int>(kept, g_requested.cx);
  }
  SizeWindow(text, kept + 10, measured.cy);
}

HWND CreateTextControl(DWORD style, DWORD exStyle, const TRect& at) {
  HINSTANCE inst = GetModuleHandleA(nullptr);
  HWND w = CreateWindowExA(exStyle, "RICHEDIT", "", style, at.x, at.y, at.cx, at.cy, g_box,
                           reinterpret_cast<HMENU>(kTextId), inst, nullptr);
  if (!w)  // no rich edit library: plain text rather than no text
    w = CreateWindowExA(exStyle, "EDIT", "", style, at.x, at.y, at.cx, at.cy, g_box,
                        reinterpret_cast<HMENU>(kTextId), inst, nullptr);
  return w;
}

HICON IconOfStyle(uint32_t style) {
  LPCSTR id = nullptr;
  switch (style & kMbIconMask) {
    case 0x10: id = IDI_HAND; break;
    case 0x20: id = IDI_QUESTION; break;
    case 0x30: id = IDI_EXCLAMATION; break;
    case 0x40: id = IDI_ASTERISK; break;
    default: break;
  }
  if (id) return LoadIconA(nullptr, id);
  HICON own = LoadIconA(GetModuleHandleA(nullptr), "MainIcon");
  return own ? own : LoadIconA(nullptr, IDI_APPLICATION);
}

void Paint(HWND w) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  const TSize c = ClientSize(w);
  RECT all{0, 0, c.cx, c.cy};
  FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
  RECT shadow{0, c.cy - 37, c.cx, c.cy - 36};
  FillRect(dc, &shadow, GetSysColorBrush(COLOR_3DDKSHADOW));
  RECT white{0, c.cy - 36, c.cx, c.cy - 35};
  FillRect(dc, &white, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  RECT band{0, c.cy - 35, c.cx, c.cy};
  FillRect(dc, &band, GetSysColorBrush(COLOR_BTNFACE));
  RECT blue{0, 0, kBandWidth, c.cy - 37};
  HBRUSH blueBrush = CreateSolidBrush(RGB(0, 78, 152));
  FillRect(dc, &blue, blueBrush);
  DeleteObject(blueBrush);
  if (g_icon) DrawIcon(dc, 11, 20, g_icon);
  EndPaint(w, &ps);
}

int ButtonSlot(HWND w) {
  for (int i = 0; i < g_buttonCount; ++i)
    if (g_buttons[i] == w) return i;
  return -1;
}

int ButtonValue(int slot) {
  return static_cast<int>(GetWindowLongPtrA(g_buttons[slot], GWLP_USERDATA));
}

void Choose(int value) {
  g_result = value;
  PostMessageA(g_box, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK BoxProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_CREATE:
      if (g_timeout > 0) SetTimer(w, kTimeoutTimer, static_cast<UINT>(g_timeout), nullptr);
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
        Choose(g_buttonCount ? ButtonValue(0) : kIdClosed);
        return 0;
      }
      break;
    case WM_NOTIFY: {
      const NMHDR* h = reinterpret_cast<const NMHDR*>(lp);
      if (h && h->code == EN_REQUESTRESIZE) {
        const RECT& r = reinterpret_cast<const REQRESIZE*>(lp)->rc;
        g_requested = {r.right - r.left, r.bottom - r.top};
      }
      return 0;
    }
    case WM_SYSCOMMAND:
      // Greying the menu item is not enough everywhere: Alt+F4 must do nothing too.
      if ((wp & 0xFFF0) == SC_CLOSE && g_noClose) return 0;
      break;
    case WM_CLOSE:
      if (g_prevActive) {
        EnableWindow(g_prevActive, TRUE);
        SetActiveWindow(g_prevActive);
        SetFocus(g_prevActive);
      }
      KillTimer(w, kTimeoutTimer);
      break;
    case WM_DESTROY:
      if (g_font) DeleteObject(g_font);
      g_font = nullptr;
      g_done = true;
      break;
    default:
      if (g_autoPlayMsg && m == g_autoPlayMsg) return 1;
      break;
  }
  return DefWindowProcA(w, m, wp, lp);
}

void MoveFocus(int from, int to) {
  if (g_buttonCount == 0) return;
  if (from >= 0) SendMessageA(g_buttons[from], BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  SendMessageA(g_buttons[to], BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  SetFocus(g_buttons[to]);
}

int FocusedOrDefaultSlot() {
  const int focused = ButtonSlot(GetFocus());
  if (focused >= 0) return focused;
  for (int i = 0; i < g_buttonCount; ++i)
    if (GetWindowLongA(g_buttons[i], GWL_STYLE) & BS_DEFPUSHBUTTON) return i;
  return 0;
}

// Access letters, arrows, Tab and Enter. True when the message was used up.
bool HandleKey(const MSG& msg) {
  if (msg.hwnd != g_box && !IsChild(g_box, msg.hwnd)) return false;
  int target = -1;
  if (msg.message == WM_CHAR) {
    target = SlotForChar(g_captions, static_cast<char>(msg.wParam));
  } else if (msg.message == WM_KEYDOWN) {
    const bool back = msg.wParam == VK_LEFT || msg.wParam == VK_UP ||
                      (msg.wParam == VK_TAB && GetKeyState(VK_SHIFT) < 0);
    const bool forth = !back && (msg.wParam == VK_TAB || msg.wParam == VK_RIGHT || msg.wParam == VK_DOWN);
    if ((back || forth) && g_buttonCount > 0) {
      const int from = FocusedOrDefaultSlot();
      const int to = (from + (back ? g_buttonCount - 1 : 1)) % g_buttonCount;
      for (int i = 0; i < g_buttonCount; ++i)
        if (i != to) SendMessageA(g_buttons[i], BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
      MoveFocus(-1, to);
      return true;
    }
    if (msg.wParam == VK_RETURN) {
      target = ButtonSlot(GetFocus());
    } else {
      target = SlotForKey(g_captions, static_cast<unsigned>(msg.wParam));
    }
  }
  if (target < 0) return false;
  Choose(ButtonValue(target));
  return true;
}

int RunBox(HWND owner, const std::string& text, const std::string& title,
           const std::string& buttonList, uint32_t style, int timeoutMs) {
  if (!g_richEdit) g_richEdit = static_cast<HMODULE>(LoadSystemLibrary("RICHED32.DLL"));
  g_prevActive = GetActiveWindow();
  if (g_prevActive) EnableWindow(g_prevActive, FALSE);

  g_result = kIdClosed;
  g_timeout = timeoutMs;
  g_requested = {0, 0};
  g_done = false;
  g_buttonCount = 0;
  g_captions.clear();
  g_font = CreateFontA(-PointsToPixels(g_fontSize), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                       static_cast<BYTE>(g_charset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, FF_SWISS | DEFAULT_PITCH, g_fontName.c_str());
  HMODULE boxRichEdit = static_cast<HMODULE>(LoadSystemLibrary("RICHED32.DLL"));
  HINSTANCE inst = GetModuleHandleA(nullptr);
  WNDCLASSA wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = BoxProc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kBoxClass;
  RegisterClassA(&wc);

  g_noClose = (style & kMbNoClose) != 0;
  g_box = CreateWindowExA(WS_EX_DLGMODALFRAME | WS_EX_TOPMOST, kBoxClass, title.c_str(),
                          WS_VISIBLE | WS_CAPTION | WS_SYSMENU, -100, -100, 10, 10, owner,
                          nullptr, inst, nullptr);
  if (!g_box) {
    DbgPid() << " ShowMsgBox: no window: " << LastErrorText() << '\n';
    if (g_prevActive) EnableWindow(g_prevActive, TRUE);
    if (g_font) DeleteObject(g_font);
    g_font = nullptr;
    UnregisterClassA(kBoxClass, inst);
    if (boxRichEdit) FreeLibrary(boxRichEdit);
    return kIdClosed;
  }
  if (g_noClose) {
    EnableMenuItem(GetSystemMenu(g_box, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    style &= ~kMbNoClose;
  }

  std::vector<TBoldRun> runs;
  std::string plain = SplitBoldRuns(ConvertMarkup(text), runs);
  // What the rich edit holds by default; no one reads a longer box, and laying out a
  // longer text takes the control many seconds.
  if (plain.size() > kMaxShownText) plain.resize(kMaxShownText);
  TSize measured = MeasureText(g_box, plain);
  // A text taller than the screen scrolls, so that the buttons stay on it.
  const RECT wa = WorkArea();
  const int tooTall = BoxSize(measured, FrameMetrics()).cy - (wa.bottom - wa.top);
  const bool scrolls = tooTall > 0;
  if (scrolls) measured.cy = std::max(measured.cy - tooTall, 39);

  DWORD textStyle = WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | ES_WANTRETURN;
  if (style & kMbRight) textStyle |= ES_RIGHT;
  if (scrolls) textStyle |= WS_VSCROLL;
  const DWORD textExStyle = (style & kMbRtlReading) ? WS_EX_RTLREADING : 0;
  TSize textSize{measured.cx + 10 + (scrolls ? GetSystemMetrics(SM_CXVSCROLL) : 0), measured.cy};
  // Bold runs need the filled control to find their width; any other text is laid out
  // once, at its final place (a long text takes the control seconds per layout).
  HWND textCtl = nullptr;
  if (!runs.empty() && !scrolls) {
    textCtl = CreateTextControl(textStyle, textExStyle, {0, 0, textSize.cx, textSize.cy});
    if (textCtl) {
      FillTextControl(textCtl, plain, runs);
      SizeWindow(textCtl, textSize.cx, textSize.cy);
      FitBoldText(textCtl, measured);
      textSize = WindowSize(textCtl);
    }
  }

  const TSize box = BoxSize(textSize, FrameMetrics());
  int left = wa.left + ((wa.right - wa.left) - box.cx) / 2;
  int top = wa.top + ((wa.bottom - wa.top) - box.cy) / 2;
  if (plain.find("Do you want to store the new Entry in") != std::string::npos &&
      DeveloperDiagnostics()) {
    left += 150;
    top += 150;
  }
  SetWindowPos(g_box, nullptr, left, top, box.cx, box.cy, SWP_NOZORDER);
  ShowWindow(g_box, SW_SHOW);

  const TSize client = ClientSize(g_box);
  const TRect at = TextControlPlace(client, textSize);
  if (textCtl) {
    SetWindowPos(textCtl, nullptr, at.x, at.y, at.cx, at.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    textCtl = CreateTextControl(textStyle, textExStyle, at);
    if (textCtl) FillTextControl(textCtl, plain, runs);
  }
  if (textCtl) ShowWindow(textCtl, SW_SHOW);
  g_icon = IconOfStyle(style);

  const std::vector<TMsgButton> set = ButtonsOfStyle(style);
  const std::string list = buttonList.empty() ? std::string(kDefaultButtonList) : buttonList;
  g_buttonCount = static_cast<int>(set.size());
  const int def = DefaultButtonSlot(style, g_buttonCount);
  for (int i = 0; i < g_buttonCount; ++i) {
    const std::string caption = ButtonCaption(list, set[i].captionIndex);
    g_captions.push_back(caption);
    const TRect at = ButtonPlace(client, i, g_buttonCount);
    g_buttons[i] = CreateWindowExA(
        0, "BUTTON", caption.c_str(),
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), at.x,
        at.y, at.cx, at.cy, g_box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(200 + i)), inst,
        nullptr);
    SendMessageA(g_buttons[i], WM_SETFONT, reinterpret_cast<WPARAM>(g_font), FALSE);
    SetWindowLongPtrA(g_buttons[i], GWLP_USERDATA, set[i].result);
  }
  SetForegroundWindow(g_box);
  SetActiveWindow(g_box);
  if (g_buttonCount) SetFocus(g_buttons[def]);
  else SetFocus(g_box);

  MSG msg;
  while (!g_done) {
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // The program is ending: close the box and leave the quit for the outer loop.
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      g_result = kIdClosed;
      if (g_prevActive) EnableWindow(g_prevActive, TRUE);
      DestroyWindow(g_box);
      break;
    }
    if (HandleKey(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  g_box = nullptr;
  std::fill(std::begin(g_buttons), std::end(g_buttons), nullptr);
  g_buttonCount = 0;
  g_icon = nullptr;
  UnregisterClassA(kBoxClass, inst);
  if (boxRichEdit) FreeLibrary(boxRichEdit);
  return g_result;
}

}  // namespace

void SetMsgBoxFont(const std::string& name, int size, int charset) {
  g_fontName = name;
  if (size != 0) g_fontSize = size;
  g_charset = charset;
}

int ShowMsgBox(intptr_t mode, const std::string& text, const std::string& title,
               const std::string& buttonList, int charset, uint32_t style, int timeoutMs) {
  if (g_open) {
    // The box state is process-wide; a second box from inside the first one's loop
    // would tear it. Refuse it rather than corrupt the open one.
    DbgPid() << " ShowMsgBox: a box is already open, not shown: " << title << '\n';
    return kIdClosed;
  }
  if (charset == 177 || charset == 178) style |= kMbRight | kMbRtlReading;
  std::string body = text;
  if (mode == 0) body = HeadingText(title, text);
  if (mode == 2) style |= kMbNoClose;
  HWND owner = mode <= 2 ? GetActiveWindow() : reinterpret_cast<HWND>(mode);
  g_open = true;
  int result = kIdClosed;
  try {
    result = RunBox(owner, body, title, buttonList, style, timeoutMs);
  } catch (const std::exception& e) {
    TraceException("ShowMsgBox", "", e);
  }
  g_open = false;
  Delay(0, 100);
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

void* CurrentMsgBoxWindow() { return g_box; }

void YieldX(unsigned ms) {
  try {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Keep the quit for the loop that owns it.
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    Sleep(ms);
  } catch (const std::exception& e) {
    TraceException("YieldX", "", e);
  }
}

void Delay(unsigned stepMs, int64_t durationMs) {
  if (stepMs == 0) stepMs = static_cast<unsigned>(std::clamp<int64_t>(durationMs / 10, 1, 25));
  LARGE_INTEGER freq{}, start{}, now{};
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&start);
  if (freq.QuadPart <= 0) freq.QuadPart = 1000;
  do {
    YieldX(stepMs);
    QueryPerformanceCounter(&now);
  } while ((now.QuadPart - start.QuadPart) * 1000 / freq.QuadPart < durationMs);
}

void SetAutoPlayCancel(bool on) {
  g_autoPlayMsg = on ? RegisterWindowMessageA("QueryCancelAutoPlay") : 0;
}

unsigned AutoPlayCancelMessage() { return g_autoPlayMsg; }
