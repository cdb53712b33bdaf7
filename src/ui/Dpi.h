// Sizes that follow the screen's resolution. Every layout constant is given in pixels
// at 96 DPI (100 %) and scaled to the DPI of the window it is used in, so that at 96
// DPI every size stays exactly what it was.
#pragma once

constexpr int kBaseDpi = 96;

// px at 96 DPI in pixels at dpi, rounded half away from zero as MulDiv does.
constexpr int ScaleToDpi(int px, int dpi) {
  const long long n = static_cast<long long>(px) * dpi;
  return static_cast<int>(n >= 0 ? (n + kBaseDpi / 2) / kBaseDpi : -((-n + kBaseDpi / 2) / kBaseDpi));
}
// Points in pixels at dpi (a font's character height).
constexpr int PointsAtDpi(int points, int dpi) {
  const long long n = static_cast<long long>(points) * dpi;
  return static_cast<int>(n >= 0 ? (n + 36) / 72 : -((-n + 36) / 72));
}

// The DPIs Windows reports (100 % to 500 % and some room below); a WM_DPICHANGED with
// another value was not sent by Windows.
constexpr int kMinDpi = 48;
constexpr int kMaxDpi = 960;
constexpr bool PlausibleDpi(int dpi) { return dpi >= kMinDpi && dpi <= kMaxDpi; }
// A window rectangle in screen coordinates as Windows gives one: not empty, and inside
// the coordinate range of window positions (garbage read as a rectangle fails this).
constexpr bool PlausibleWindowRect(long left, long top, long right, long bottom) {
  constexpr long kLimit = 32767;
  return left >= -kLimit && top >= -kLimit && right <= kLimit && bottom <= kLimit &&
         right > left && bottom > top;
}
