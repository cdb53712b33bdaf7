#include "ui/MainWindowParts.h"

#include "support/Handles_win.h"
#include "support/Utils_win.h"

namespace {
TMainWindowParts g_parts;
TGdiObject g_statusFont;
HWND g_listener = nullptr;
UINT g_listenerMsg = 0;
}  // namespace

void SetMainWindowParts(const TMainWindowParts& parts) {
  g_parts = parts;
  if (!parts.status) g_statusFont.Reset();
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
  HFONT font = CreateFontA(-PointsToPixels(fontSize), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                           static_cast<BYTE>(charset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH, fontName.c_str());
  SendMessageA(status, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  // The control holds the new font now; the previous one can go.
  g_statusFont.Reset(font);
  SetWindowTextA(status, text.c_str());
  InvalidateRect(status, nullptr, TRUE);
}

void SetStatusListener(HWND listener, UINT message) {
  g_listener = listener;
  g_listenerMsg = message;
}

void NotifyListener(int code, intptr_t value) {
  if (g_listener && g_listenerMsg)
    PostMessageA(g_listener, g_listenerMsg, static_cast<WPARAM>(code), static_cast<LPARAM>(value));
}
