/*
 * Answers DPI and work-area questions, preferring the per-monitor functions found at run time in
 * user32 and falling back to the system DPI, the screen's LOGPIXELSY and finally 96. ReadDpiChange
 * checks a WM_DPICHANGED before use: the DPI against the plausible range, and the rectangle
 * pointer through VirtualQuery before copying it. Failing that, it scales the window's own
 * rectangle. KeepInside then fits a rectangle into a monitor's work area.
 */
#include "ui/Dpi_win.h"

#include <algorithm>

#include "support/Utils_win.h"
#include "support/VnDebug.h"

#include <cstring>

namespace {

// The DPI functions came with Windows 10; older systems run the stub too, so they are
// looked up in user32 (always loaded already) instead of imported.
template <typename F>
F User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleA("user32.dll");
  return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

using TGetDpiForWindow = UINT(WINAPI*)(HWND);
using TGetDpiForSystem = UINT(WINAPI*)();
using TGetSystemMetricsForDpi = int(WINAPI*)(int, UINT);

int ScreenLogPixels() {
  HDC dc = GetDC(nullptr);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : kBaseDpi;
  if (dc) ReleaseDC(nullptr, dc);
  // A missing screen DC or a non-positive answer leaves 96 as the last resort.
  return dpi > 0 ? dpi : kBaseDpi;
}

RECT MonitorWorkArea(HMONITOR monitor) {
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (monitor && GetMonitorInfoA(monitor, &mi)) return mi.rcWork;
  return WorkAreaRect();
}

// True when size bytes at p are committed memory this process may read.
bool ReadableMemory(const void* p, size_t size) {
  MEMORY_BASIC_INFORMATION mbi{};
  if (!p || VirtualQuery(p, &mbi, sizeof mbi) != sizeof mbi) return false;
  if (mbi.State != MEM_COMMIT || (mbi.Protect & (PAGE_GUARD | PAGE_NOACCESS))) return false;
  const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                         PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  if (!(mbi.Protect & readable)) return false;
  const auto begin = reinterpret_cast<uintptr_t>(p);
  const auto end = reinterpret_cast<uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
  // The whole range must lie in the one region VirtualQuery describes from p, and the sum must not
  // wrap; a rectangle that runs into the next region is refused.
  return begin + size > begin && begin + size <= end;
}

}  // namespace

int SystemDpi() {
  // Looked up once: the static keeps the pointer, or null, for every later call.
  static const auto getDpiForSystem = User32Function<TGetDpiForSystem>("GetDpiForSystem");
  const int dpi = getDpiForSystem ? static_cast<int>(getDpiForSystem()) : 0;
  return dpi > 0 ? dpi : ScreenLogPixels();
}

int WindowDpi(HWND window) {
  static const auto getDpiForWindow = User32Function<TGetDpiForWindow>("GetDpiForWindow");
  const int dpi = window && getDpiForWindow ? static_cast<int>(getDpiForWindow(window)) : 0;
  return dpi > 0 ? dpi : SystemDpi();
}

int SystemMetricAtDpi(int index, int dpi) {
  static const auto forDpi = User32Function<TGetSystemMetricsForDpi>("GetSystemMetricsForDpi");
  if (forDpi) return forDpi(index, static_cast<UINT>(dpi));
  // A metric of 20 at system DPI 96, asked for at 144, gives MulDiv(20, 144, 96) = 30.
  return MulDiv(GetSystemMetrics(index), dpi, SystemDpi());
}

RECT WorkAreaOf(HWND window) {
  if (!window) return MonitorWorkArea(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY));
  return MonitorWorkArea(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

RECT WorkAreaAround(const RECT& rect) {
  return MonitorWorkArea(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST));
}

TDpiChange ReadDpiChange(HWND window, int oldDpi, WPARAM wp, LPARAM lp) {
  TDpiChange change;
  const int asked = LOWORD(wp);
  change.dpi = PlausibleDpi(asked) ? asked : WindowDpi(window);
  const void* p = reinterpret_cast<const void*>(lp);
  if (ReadableMemory(p, sizeof(RECT))) {
    RECT r;
    std::memcpy(&r, p, sizeof r);
    if (PlausibleWindowRect(r.left, r.top, r.right, r.bottom)) {
      change.rect = r;
      change.suggested = true;
      return change;
    }
  }
  DbgPid() << " WM_DPICHANGED: no readable rectangle (" << static_cast<unsigned long long>(static_cast<uintptr_t>(lp))
           << "), laid out at DPI " << change.dpi << '\n';
  // The window where it is, its size scaled from the old DPI to the new one.
  RECT r{};
  GetWindowRect(window, &r);
  // An implausible oldDpi counts as the new DPI, so the size then stays as it is.
  if (!PlausibleDpi(oldDpi)) oldDpi = change.dpi;
  // Left and top stay; a width of 400 going from 96 to 144 DPI becomes 600.
  change.rect = {r.left, r.top, r.left + MulDiv(r.right - r.left, change.dpi, oldDpi),
                 r.top + MulDiv(r.bottom - r.top, change.dpi, oldDpi)};
  return change;
}

RECT KeepInside(RECT w, const RECT& area) {
  // The size is cut to the area first; moving back from the right and bottom edges comes before
  // clamping to left and top, so left 900 and width 300 in 0..1000 become left 700.
  const LONG cx = std::min<LONG>(w.right - w.left, area.right - area.left);
  const LONG cy = std::min<LONG>(w.bottom - w.top, area.bottom - area.top);
  if (w.left + cx > area.right) w.left = area.right - cx;
  if (w.top + cy > area.bottom) w.top = area.bottom - cy;
  if (w.left < area.left) w.left = area.left;
  if (w.top < area.top) w.top = area.top;
  return {w.left, w.top, w.left + cx, w.top + cy};
}

HICON LoadIconAtSize(HINSTANCE module, LPCSTR id, int size) {
  return static_cast<HICON>(LoadImageA(module, id, IMAGE_ICON, size, size, 0));
}
