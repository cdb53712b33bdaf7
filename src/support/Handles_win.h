// Small owners of Win32 resources: each closes what it holds when it goes out of scope,
// so that no path of a routine forgets a handle, a search, a key, a GDI object or a
// disabled owner window.
#pragma once
#include <windows.h>

#include <utility>

// A resource of type T released by Close; Invalid() is the value meaning "nothing".
template <class T, T (*Invalid)(), void (*Close)(T)>
class TOwned {
public:
  TOwned() = default;
  explicit TOwned(T value) : value_(value) {}
  ~TOwned() { Reset(); }
  TOwned(const TOwned&) = delete;
  TOwned& operator=(const TOwned&) = delete;
  TOwned(TOwned&& other) noexcept : value_(other.Release()) {}
  TOwned& operator=(TOwned&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  T Get() const { return value_; }
  explicit operator bool() const { return value_ != Invalid(); }
  T Release() { return std::exchange(value_, Invalid()); }
  void Reset(T value = Invalid()) {
    if (value_ != Invalid()) Close(value_);
    value_ = value;
  }

private:
  T value_ = Invalid();
};

namespace handles_detail {
inline HANDLE NoFile() { return INVALID_HANDLE_VALUE; }
inline HANDLE NoHandle() { return nullptr; }
inline void CloseKernel(HANDLE h) { CloseHandle(h); }
inline void CloseFind(HANDLE h) { FindClose(h); }
inline HKEY NoKey() { return nullptr; }
inline void CloseKey(HKEY k) { RegCloseKey(k); }
inline HGDIOBJ NoGdi() { return nullptr; }
inline void DeleteGdi(HGDIOBJ o) { DeleteObject(o); }
inline HMODULE NoModule() { return nullptr; }
inline void ReleaseModule(HMODULE m) { FreeLibrary(m); }
}  // namespace handles_detail

// A file handle from CreateFile (invalid = INVALID_HANDLE_VALUE).
using TFileHandle = TOwned<HANDLE, handles_detail::NoFile, handles_detail::CloseKernel>;
// A process, thread or other kernel handle (invalid = null).
using TKernelHandle = TOwned<HANDLE, handles_detail::NoHandle, handles_detail::CloseKernel>;
// A FindFirstFile search.
using TFindHandle = TOwned<HANDLE, handles_detail::NoFile, handles_detail::CloseFind>;
using TRegKey = TOwned<HKEY, handles_detail::NoKey, handles_detail::CloseKey>;
using TGdiObject = TOwned<HGDIOBJ, handles_detail::NoGdi, handles_detail::DeleteGdi>;
// A library loaded for one operation (system libraries loaded for the process are not).
using TLibrary = TOwned<HMODULE, handles_detail::NoModule, handles_detail::ReleaseModule>;

// Disables a window for the lifetime of the holder and enables it again afterwards.
class TDisabledOwner {
public:
  explicit TDisabledOwner(HWND owner) : owner_(owner) {
    if (owner_) EnableWindow(owner_, FALSE);
  }
  ~TDisabledOwner() { Restore(); }
  TDisabledOwner(const TDisabledOwner&) = delete;
  TDisabledOwner& operator=(const TDisabledOwner&) = delete;
  // Enables the owner now (before the box closes, so that Windows activates it).
  void Restore() {
    if (owner_) EnableWindow(owner_, TRUE);
    owner_ = nullptr;
  }

private:
  HWND owner_;
};
