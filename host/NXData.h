// The client's attribute store: named string and integer attributes behind a reference-counted
// COM interface. Upload list nodes keep their named attributes in one.
#pragma once

#include "platform/ComTypes.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Strings and integers live in separate namespaces: one name may hold both. Names are
// case-sensitive and compared as whole BSTRs (embedded NULs count); a null name is the empty
// name. Every operation is safe to call from several threads at once.
struct INXData : IUnknown {
  // Writes the integer stored under |name| to |*value| and gives S_OK. An absent name gives
  // S_FALSE and leaves |*value| as the caller preset it; a null |value| gives E_POINTER.
  virtual HRESULT STDMETHODCALLTYPE GetInt(BSTR name, INT* value) = 0;
  // Writes a new copy of the text stored under |name| to |*value| (overwritten, not freed; the
  // caller owns the copy) and gives S_OK. An absent name gives E_FAIL and leaves |*value|
  // untouched; a null |value| gives E_POINTER.
  virtual HRESULT STDMETHODCALLTYPE GetString(BSTR name, BSTR* value) = 0;
  // Stores |value| under |name|, replacing any earlier integer of that name. S_OK.
  virtual HRESULT STDMETHODCALLTYPE SetInt(BSTR name, INT value) = 0;
  // Stores a copy of |value| (a null BSTR is kept as null) under |name|; the caller keeps
  // ownership of |value|. S_OK, or E_OUTOFMEMORY with the store unchanged.
  virtual HRESULT STDMETHODCALLTYPE SetString(BSTR name, BSTR value) = 0;
};

#pragma GCC diagnostic pop

TVX_DECLARE_IID(INXData, "{5D3A8C21-7B4E-4F19-9A62-0E8C4B7D1F35}");

namespace Util::Data {

// Creates an empty store and writes it to |*out| with one reference the caller owns. Returns 1
// on success, 0 when |out| is null or the store cannot be made (then |*out| is null).
int CreateNXData(INXData** out);

}  // namespace Util::Data
