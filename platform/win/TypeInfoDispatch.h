// IDispatch on Windows through a registered type library, as ATL's dispatch implementations do:
// the type information is loaded by library id and version on first use, so late-bound calls
// need the library to be registered.
#pragma once

#include <mutex>

#include "platform/ComTypes.h"

namespace Platform::Win {

// One per interface, typically a function-local static. The type information, once loaded, is
// kept for the life of the process (released neither at unload nor at exit, when oleaut32 may
// already be gone).
class CTypeInfoDispatch {
 public:
  // |lcid| is the library's own locale: the registry holds its path under that locale only.
  CTypeInfoDispatch(const GUID& libid, WORD wMajor, WORD wMinor, LCID lcid, const IID& iid)
      : m_libid(libid), m_wMajor(wMajor), m_wMinor(wMinor), m_lcid(lcid), m_iid(iid) {}
  CTypeInfoDispatch(const CTypeInfoDispatch&) = delete;
  CTypeInfoDispatch& operator=(const CTypeInfoDispatch&) = delete;

  HRESULT GetTypeInfoCount(UINT* pctinfo);
  // The dispatch description of the interface (the dispinterface half of a dual interface).
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo);
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId);
  // |pInterface| is the object's pointer of the interface the library describes; the call goes
  // through its vtable, with missing optional arguments given the library's defaults.
  HRESULT Invoke(void* pInterface, DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                 DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                 UINT* puArgErr);

 private:
  HRESULT _Load();

  const GUID m_libid;
  const WORD m_wMajor;
  const WORD m_wMinor;
  const LCID m_lcid;
  const IID m_iid;
  std::mutex m_mutex;
  ITypeInfo* m_pDispatchInfo = nullptr;   // what GetTypeInfo hands out
  ITypeInfo* m_pInterfaceInfo = nullptr;  // the vtable half, for Invoke
};

}  // namespace Platform::Win
