#include "ui/MainWindowParts.h"

#include "support/Handles_win.h"
#include "support/Utils_win.h"
#include "support/VnDebug.h"
#include "ui/Dpi_win.h"

namespace {
TMainWindowParts g_parts;
TGdiObject g_statusFont;
// The status line's font as last asked for, in points: made again at a new DPI.
struct TStatusFont {
  std::string name = "Tahoma";
  int charset = DEFAULT_CHARSET;
  int size = 8;
};
TStatusFont g_statusFontSpec;
HWND g_listener = nullptr;
UINT g_listenerMsg = 0;
}  // namespace

void SetMainWindowParts(const TMainWindowParts& parts) {
  g_parts = parts;
  if (!parts.status) {
    g_statusFont.Reset();
    g_statusFontSpec = TStatusFont{};
  }
}

void ApplyStatusFont() {
  HWND status = g_parts.status;
  if (!status) return;
  const TStatusFont& f = g_statusFontSpec;
  HFONT font = CreateFontA(-PointsAtDpi(f.size, WindowDpi(g_parts.main)), 0, 0, 0, FW_NORMAL, 0,
                           0, 0, static_cast<BYTE>(f.charset), OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, f.name.c_str());
  SendMessageA(status, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  // The control holds the new font now; the previous one can go.
  g_statusFont.Reset(font);
  InvalidateRect(status, nullptr, TRUE);
}

HWND MainWindow() { return g_parts.main; }
HWND StatusLine() { return g_parts.status; }
HWND TransferBar() { return g_parts.transfer; }
HWND ActivityBar() { return g_parts.activity; }

void StopMainTimer() {
  if (g_parts.main) KillTimer(g_parts.main, kMainTimer);
}

bool IsRtlCharset(int charset) { return charset == 177 || charset == 178; }

void SetStatusText(const std::string& text, const std::string& fontName, int charset,
                   int fontSize) {
  HWND status = g_parts.status;
  if (!status) return;
  const bool rtl = IsRtlCharset(charset);
  SetWindowLongA(status, GWL_EXSTYLE, rtl ? WS_EX_RTLREADING : 0);
  SetWindowLongA(status, GWL_STYLE, WS_CHILD | WS_VISIBLE | (rtl ? SS_RIGHT : 0));
  g_statusFontSpec = {fontName, charset, fontSize};
  ApplyStatusFont();
  SetWindowTextA(status, text.c_str());
}

void SetStatusListener(HWND listener, UINT message) {
  // Any program can name the listener: only a window that exists, and only a message of
  // an application's own range (WM_USER up), never a system message such as WM_CLOSE.
  const bool sound = (listener && IsWindow(listener) && message >= WM_USER && message <= 0xFFFF) ||
                     (!listener && !message);
  if (!sound) DbgPid() << " Listener refused: message " << message << '\n';
  g_listener = sound ? listener : nullptr;
  g_listenerMsg = sound ? message : 0;
}

void NotifyListener(int code, intptr_t value) {
  if (g_listener && g_listenerMsg)
    PostMessageA(g_listener, g_listenerMsg, static_cast<WPARAM>(code), static_cast<LPARAM>(value));
}
