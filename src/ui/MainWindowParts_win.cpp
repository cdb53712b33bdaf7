/*
 * Forwards the flows' calls to the hooks the window last installed, each call doing nothing while
 * its hook is empty, and keeps the one status listener that notifications are posted to.
 * TStatusLine remembers the font last asked for so that ApplyFont can make it again at a new DPI;
 * SetText stores that font and applies it before setting the text.
 */
#include "ui/MainWindowParts.h"

#include "support/Utils_win.h"
#include "support/VnDebug.h"
#include "ui/Dpi_win.h"

namespace {
// The hook the window installs; the flows never hold its handles.
TMainWindowFace g_face;
HWND g_listener = nullptr;
UINT g_listenerMsg = 0;
}  // namespace

// The face is copied whole; each wrapper checks its own hook, so a partly filled face makes only
// the missing calls do nothing.
void SetMainWindowFace(const TMainWindowFace& face) { g_face = face; }

uintptr_t MainWindowOwner() { return g_face.owner ? g_face.owner() : 0; }

void ShowMainWindow(TWindowShow how) {
  if (g_face.show) g_face.show(how);
}

void ShowMainActivityBar() {
  if (g_face.showActivityBar) g_face.showActivityBar();
}

void SetStatusText(const std::string& text, const std::string& fontName, int charset,
                   int fontSize) {
  if (g_face.status) g_face.status(text, fontName, charset, fontSize);
}

void StopMainTimer() {
  if (g_face.stopTimer) g_face.stopTimer();
}

void EndMainWindowLater() {
  if (g_face.endLater) g_face.endLater();
}

void MoveMainBars(int event, int64_t maximum, int64_t position, int step) {
  if (g_face.bars) g_face.bars(event, maximum, position, step);
}

bool IsRtlCharset(int charset) { return charset == 177 || charset == 178; }

void TStatusLine::Attach(HWND control) {
  control_ = control;
  font_.Reset();
  fontName_ = "Tahoma";
  charset_ = DEFAULT_CHARSET;
  size_ = 8;
}

void TStatusLine::ApplyFont(int dpi) {
  if (!control_) return;
  // A negative height asks GDI for a character height: 8 points at 96 DPI is (768 + 36) / 72 = 11
  // pixels, at 144 DPI 16.
  HFONT font = CreateFontA(-PointsAtDpi(size_, dpi), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                           static_cast<BYTE>(charset_), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH, fontName_.c_str());
  SendMessageA(control_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  // The control holds the new font now; the previous one can go.
  font_.Reset(font);
  InvalidateRect(control_, nullptr, TRUE);
}

void TStatusLine::SetText(const std::string& text, const std::string& fontName, int charset,
                          int fontSize, int dpi) {
  if (!control_) return;
  const bool rtl = IsRtlCharset(charset);
  SetWindowLongA(control_, GWL_EXSTYLE, rtl ? WS_EX_RTLREADING : 0);
  // The style is replaced whole: child, visible and, for right-to-left charsets, right alignment.
  SetWindowLongA(control_, GWL_STYLE, WS_CHILD | WS_VISIBLE | (rtl ? SS_RIGHT : 0));
  fontName_ = fontName;
  charset_ = charset;
  size_ = fontSize;
  ApplyFont(dpi);
  SetWindowTextA(control_, text.c_str());
}

void SetStatusListener(HWND listener, UINT message) {
  // Any program can name the listener: only a window that exists, and only a message of
  // an application's own range (WM_USER up), never a system message such as WM_CLOSE.
  const bool sound = (listener && IsWindow(listener) && message >= WM_USER && message <= 0xFFFF) ||
                     (!listener && !message);
  if (!sound) DbgPid() << " Listener refused: message " << message << '\n';
  // A refused request also forgets any earlier listener; a null window with message 0 unregisters.
  g_listener = sound ? listener : nullptr;
  g_listenerMsg = sound ? message : 0;
}

void NotifyListener(int code, intptr_t value) {
  // Posted, not sent, so the listener never blocks this thread.
  if (g_listener && g_listenerMsg)
    PostMessageA(g_listener, g_listenerMsg, static_cast<WPARAM>(code), static_cast<LPARAM>(value));
}
