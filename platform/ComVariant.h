// Owning VARIANT: clears what it holds on destruction and on every assignment.
#pragma once

#include <string_view>
#include <utility>

#include "platform/ComTypes.h"

// Adds no data member and no virtual function to VARIANT, so its address serves wherever a
// VARIANT* is expected. The value constructors are explicit and pick vt from the C++ type: a SHORT
// becomes VT_I2 and only a bool becomes VT_BOOL.
class CComVariant : public VARIANT {
 public:
  CComVariant() { VariantInit(this); }
  // Delegation makes this VT_EMPTY first, because VariantCopy clears its destination and must not
  // meet an uninitialised vt.
  CComVariant(const CComVariant& other) : CComVariant() { VariantCopy(this, &other); }
  // The bits move and the source is reset without a clear, so a BSTR or reference keeps exactly
  // one owner.
  CComVariant(CComVariant&& other) noexcept : VARIANT(other) { VariantInit(&other); }
  explicit CComVariant(const VARIANT& other) : CComVariant() { VariantCopy(this, &other); }
  explicit CComVariant(LONG v) : CComVariant() {
    vt = VT_I4;
    lVal = v;
  }
  explicit CComVariant(LONGLONG v) : CComVariant() {
    vt = VT_I8;
    llVal = v;
  }
  explicit CComVariant(ULONG v) : CComVariant() {
    vt = VT_UI4;
    ulVal = v;
  }
  explicit CComVariant(SHORT v) : CComVariant() {
    vt = VT_I2;
    iVal = v;
  }
  explicit CComVariant(bool v) : CComVariant() {
    vt = VT_BOOL;
    boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  }
  explicit CComVariant(Platform::WStringView text) : CComVariant() {
    vt = VT_BSTR;
    // The length is passed, so embedded NULs survive and |text| needs no terminator.
    bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  // Adds a reference to |p|.
  explicit CComVariant(IDispatch* p) : CComVariant() {
    vt = VT_DISPATCH;
    pdispVal = p;
    if (p != nullptr) p->AddRef();
  }
  explicit CComVariant(IUnknown* p) : CComVariant() {
    vt = VT_UNKNOWN;
    punkVal = p;
    if (p != nullptr) p->AddRef();
  }
  ~CComVariant() { VariantClear(this); }

  CComVariant& operator=(const CComVariant& other) {
    // The copy is made before the old value goes; the temporary then destroys the old value.
    if (this != &other) CComVariant(other).Swap(*this);
    return *this;
  }
  CComVariant& operator=(CComVariant&& other) noexcept {
    CComVariant(std::move(other)).Swap(*this);
    return *this;
  }

  void Clear() { VariantClear(this); }
  // Takes ownership of |src|'s contents and leaves it empty.
  void Attach(VARIANT* src) {
    VariantClear(this);
    *static_cast<VARIANT*>(this) = *src;
    VariantInit(src);
  }
  // Moves the contents out into |dst| (which is overwritten, not cleared).
  void Detach(VARIANT* dst) {
    *dst = *this;
    // Init, not clear: |dst| now owns the BSTR or reference, which a clear would free.
    VariantInit(this);
  }
  HRESULT ChangeType(VARTYPE type) { return VariantChangeType(this, this, 0, type); }
  void Swap(CComVariant& other) noexcept {
    // Swaps as plain VARIANTs. std::swap on CComVariant would use move assignment, which calls
    // Swap again without end.
    std::swap(*static_cast<VARIANT*>(this), *static_cast<VARIANT*>(&other));
  }
};
