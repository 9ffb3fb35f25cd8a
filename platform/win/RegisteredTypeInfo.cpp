#include "platform/win/RegisteredTypeInfo.h"

namespace Platform::Win {

HRESULT CRegisteredTypeInfo::Get(ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return E_POINTER;
  *ppTInfo = nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pInfo == nullptr) {
    ITypeLib* pLib = nullptr;
    HRESULT hr = LoadRegTypeLib(m_libid, m_wMajor, m_wMinor, m_lcid, &pLib);
    if (FAILED(hr)) return hr;
    hr = pLib->GetTypeInfoOfGuid(m_iid, &m_pInfo);
    pLib->Release();
    if (FAILED(hr)) return hr;
  }
  m_pInfo->AddRef();
  *ppTInfo = m_pInfo;
  return S_OK;
}

}  // namespace Platform::Win
