// Sole ownership of a handle that a close function ends, after WIL's unique_any: one line names
// a kind of handle, e.g.
//   using CUniqueHInternet = Platform::CUniqueAny<HINTERNET, &WinHttpCloseHandle>;
// The owner closes what it holds when it is destroyed or given another handle; |kNull| is the
// value that holds nothing and is never closed.
#pragma once

#include <utility>

namespace Platform {

template <typename Handle, auto CloseFn, Handle kNull = Handle{}>
class CUniqueAny {
 public:
  CUniqueAny() noexcept = default;
  explicit CUniqueAny(Handle h) noexcept : m_h(h) {}
  CUniqueAny(CUniqueAny&& other) noexcept : m_h(other.release()) {}
  CUniqueAny& operator=(CUniqueAny&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  CUniqueAny(const CUniqueAny&) = delete;
  CUniqueAny& operator=(const CUniqueAny&) = delete;
  ~CUniqueAny() { reset(); }

  Handle get() const noexcept { return m_h; }
  explicit operator bool() const noexcept { return m_h != kNull; }

  // Closes what is held, then holds |h|.
  void reset(Handle h = kNull) noexcept {
    const Handle hOld = std::exchange(m_h, h);
    if (hOld != kNull) CloseFn(hOld);
  }
  // Hands the handle out unclosed; the owner then holds nothing.
  [[nodiscard]] Handle release() noexcept { return std::exchange(m_h, kNull); }
  // For out-parameters: closes what is held and lets the callee write the new handle.
  Handle* put() noexcept {
    reset();
    return &m_h;
  }

 private:
  Handle m_h = kNull;
};

}  // namespace Platform

#if defined(_WIN32)
#include "platform/ComTypes.h"

namespace Platform {

// An open registry key.
using CUniqueHKey = CUniqueAny<HKEY, &RegCloseKey>;

}  // namespace Platform
#endif
