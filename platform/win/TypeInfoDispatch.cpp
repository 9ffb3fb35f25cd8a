/*
 * Answers the IDispatch methods of one interface from its registered type library. GetTypeInfo,
 * GetIDsOfNames and Invoke first call _Load, which fills two cached pointers under a mutex. These
 * do not change once set, so they are used after the lock is dropped.
 */
#include "platform/win/TypeInfoDispatch.h"

namespace Platform::Win {

HRESULT CTypeInfoDispatch::_Load() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pDispatchInfo != nullptr) return S_OK;
  ITypeLib* pLib = nullptr;
  HRESULT hr = LoadRegTypeLib(m_libid, m_wMajor, m_wMinor, m_lcid, &pLib);
  if (FAILED(hr)) return hr;
  ITypeInfo* pInfo = nullptr;
  hr = pLib->GetTypeInfoOfGuid(m_iid, &pInfo);
  pLib->Release();
  if (FAILED(hr)) return hr;
  // For a dual interface the library answers with its dispinterface half. Invoke goes through
  // the interface half: that is the documented way to reach the vtable (Wine also accepts the
  // dispinterface half, Windows need not).
  ITypeInfo* pInterface = nullptr;
  TYPEATTR* pAttr = nullptr;
  if (SUCCEEDED(pInfo->GetTypeAttr(&pAttr))) {
    const bool bDual = pAttr->typekind == TKIND_DISPATCH && (pAttr->wTypeFlags & TYPEFLAG_FDUAL);
    pInfo->ReleaseTypeAttr(pAttr);
    HREFTYPE hRef = 0;
    // Index -1 asks a dual dispinterface for its interface half.
    if (bDual && SUCCEEDED(pInfo->GetRefTypeOfImplType(-1, &hRef))) {
      pInfo->GetRefTypeInfo(hRef, &pInterface);
    }
  }
  // Not dual, or the interface half could not be had: one description serves both roles, with a
  // second reference so that each pointer owns its own.
  if (pInterface == nullptr) {
    pInterface = pInfo;
    pInterface->AddRef();
  }
  // Set only when both halves are ready, so that a non-null value tells later calls that both
  // pointers are usable. A failed load leaves it null and is tried again.
  m_pDispatchInfo = pInfo;
  m_pInterfaceInfo = pInterface;
  return S_OK;
}

HRESULT CTypeInfoDispatch::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) return E_POINTER;
  *pctinfo = 1;
  return S_OK;
}

HRESULT CTypeInfoDispatch::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return E_POINTER;
  *ppTInfo = nullptr;
  if (iTInfo != 0) return DISP_E_BADINDEX;
  const HRESULT hr = _Load();
  if (FAILED(hr)) return hr;
  m_pDispatchInfo->AddRef();
  *ppTInfo = m_pDispatchInfo;
  return S_OK;
}

HRESULT CTypeInfoDispatch::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                         DISPID* rgDispId) {
  // IDispatch reserves this argument, which must be IID_NULL.
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  const HRESULT hr = _Load();
  if (FAILED(hr)) return hr;
  return DispGetIDsOfNames(m_pDispatchInfo, rgszNames, cNames, rgDispId);
}

HRESULT CTypeInfoDispatch::Invoke(void* pInterface, DISPID dispIdMember, REFIID riid, LCID,
                                  WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                  EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  const HRESULT hr = _Load();
  if (FAILED(hr)) return hr;
  return m_pInterfaceInfo->Invoke(pInterface, dispIdMember, wFlags, pDispParams, pVarResult,
                                  pExcepInfo, puArgErr);
}

}  // namespace Platform::Win
