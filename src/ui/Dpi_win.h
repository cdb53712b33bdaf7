// The resolution and work area a window is shown in. The stub declares per-monitor DPI
// awareness, so Windows does not stretch its windows: each sizes itself to the DPI of
// its monitor and lays itself out again on WM_DPICHANGED.
#pragma once
#include <windows.h>

#include "ui/Dpi.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

// The window's DPI: GetDpiForWindow where the system has it (Windows 10 1607 on),
// else the system DPI; null: the system DPI.
int WindowDpi(HWND window);
// GetDpiForSystem where the system has it, else the screen's LOGPIXELSY.
int SystemDpi();
// A system metric at a DPI (GetSystemMetricsForDpi where present, else the metric at
// the system DPI scaled).
int SystemMetricAtDpi(int index, int dpi);
// The work area of the monitor the window is on (the nearest one), or of the primary
// monitor for a null window.
RECT WorkAreaOf(HWND window);
// The monitor work area around a rectangle (the one WM_DPICHANGED suggests).
RECT WorkAreaAround(const RECT& rect);

// What a WM_DPICHANGED asks of a window now at oldDpi. Windows sends it with the new DPI
// and a pointer to the rectangle it suggests; but any program can post one with any
// wParam and lParam (a garbage pointer read unchecked ends the process). So the DPI is
// taken only within the range Windows uses (else the window's own), and the rectangle
// only from readable memory and when it has a window's values; otherwise it is the
// window's own rectangle at the new DPI (suggested false, with a trace line).
struct TDpiChange {
  int dpi = kBaseDpi;
  RECT rect{};
  bool suggested = false;
};
TDpiChange ReadDpiChange(HWND window, int oldDpi, WPARAM wp, LPARAM lp);
// A window rectangle moved (and cut, when larger) so that it lies inside the area.
RECT KeepInside(RECT window, const RECT& area);
// An icon resource at a size (the program's icon, or a system icon for a null module);
// null when it cannot be loaded. The caller destroys it.
HICON LoadIconAtSize(HINSTANCE module, LPCSTR id, int size);
