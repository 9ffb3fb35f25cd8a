/*
 * Loads one type description on first request under a mutex, caches it and hands each caller a
 * reference.
 */
#include "platform/win/RegisteredTypeInfo.h"

#include "platform/ComPtr.h"

namespace Platform::Win {

HRESULT CRegisteredTypeInfo::Get(ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return E_POINTER;
  *ppTInfo = nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pInfo == nullptr) {
    CComPtr<ITypeLib> spLib;
    // A failure here leaves m_pInfo null, so a later call tries again.
    RETURN_IF_FAILED(LoadRegTypeLib(m_libid, m_wMajor, m_wMinor, m_lcid, spLib.Receive()));
    RETURN_IF_FAILED(spLib->GetTypeInfoOfGuid(m_iid, &m_pInfo));
  }
  m_pInfo->AddRef();
  *ppTInfo = m_pInfo;
  return S_OK;
}

}  // namespace Platform::Win
