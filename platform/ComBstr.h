// Owning BSTR. Receive() for out-parameters (frees what it held first), Detach() to hand
// ownership out.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/ComTypes.h"

namespace Platform {

// The text of a BSTR someone else owns; null reads as empty (never a null data()). Valid while
// |bstr| lives.
inline WStringView BstrView(BSTR bstr) {
  return WStringView(bstr == nullptr ? OLESTR("") : bstr, SysStringLen(bstr));
}
inline bool BstrHasText(BSTR bstr) { return SysStringLen(bstr) > 0; }
inline WString BstrString(BSTR bstr) { return WString(BstrView(bstr)); }
// A new BSTR with the same text; null stays null, so null with a non-null |bstr| means no memory.
inline BSTR BstrCopy(BSTR bstr) {
  return bstr == nullptr ? nullptr : SysAllocStringLen(bstr, SysStringLen(bstr));
}

}  // namespace Platform

class CComBSTR {
 public:
  CComBSTR() = default;
  explicit CComBSTR(const OLECHAR* text) : m_str(SysAllocString(text)) {}
  CComBSTR(const OLECHAR* text, UINT length) : m_str(SysAllocStringLen(text, length)) {}
  explicit CComBSTR(Platform::WStringView text)
      : m_str(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
  CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
  ~CComBSTR() { Empty(); }

  CComBSTR& operator=(const CComBSTR& other) {
    if (this != &other) CComBSTR(other).Swap(*this);
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& other) noexcept {
    CComBSTR(std::move(other)).Swap(*this);
    return *this;
  }
  CComBSTR& operator=(Platform::WStringView text) {
    CComBSTR(text).Swap(*this);
    return *this;
  }

  operator BSTR() const { return m_str; }  // NOLINT(google-explicit-constructor)
  BSTR Get() const { return m_str; }
  UINT Length() const { return SysStringLen(m_str); }
  bool IsEmpty() const { return Length() == 0; }
  Platform::WStringView View() const { return Platform::BstrView(m_str); }
  Platform::WString Str() const { return Platform::WString(View()); }

  BSTR* Receive() {
    Empty();
    return &m_str;
  }
  BSTR* operator&() { return Receive(); }  // NOLINT(google-runtime-operator)

  // A new BSTR with the same text (null stays null).
  BSTR Copy() const { return Platform::BstrCopy(m_str); }
  HRESULT CopyTo(BSTR* out) const {
    if (out == nullptr) return E_POINTER;
    *out = Copy();
    return (*out == nullptr && m_str != nullptr) ? E_OUTOFMEMORY : S_OK;
  }
  void Attach(BSTR s) {
    Empty();
    m_str = s;
  }
  BSTR Detach() { return std::exchange(m_str, nullptr); }
  void Empty() {
    SysFreeString(m_str);
    m_str = nullptr;
  }
  void Swap(CComBSTR& other) noexcept { std::swap(m_str, other.m_str); }

  friend bool operator==(const CComBSTR& a, Platform::WStringView b) { return a.View() == b; }

 private:
  BSTR m_str = nullptr;
};
