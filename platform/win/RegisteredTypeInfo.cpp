#include "platform/win/RegisteredTypeInfo.h"

#include "platform/ComPtr.h"

namespace Platform::Win {

HRESULT CRegisteredTypeInfo::Get(ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return E_POINTER;
  *ppTInfo = nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pInfo == nullptr) {
    CComPtr<ITypeLib> spLib;
    HRESULT hr = LoadRegTypeLib(m_libid, m_wMajor, m_wMinor, m_lcid, spLib.Receive());
    if (FAILED(hr)) return hr;
    hr = spLib->GetTypeInfoOfGuid(m_iid, &m_pInfo);
    if (FAILED(hr)) return hr;
  }
  m_pInfo->AddRef();
  *ppTInfo = m_pInfo;
  return S_OK;
}

}  // namespace Platform::Win
