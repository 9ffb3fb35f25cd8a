/*
 * Keeps named integers and strings in two maps behind one mutex. Keys, and the text that SetString
 * stores, are built before the lock is taken, so only map work and the copy made by GetString run
 * under it. A std::bad_alloc inside a getter or setter becomes E_OUTOFMEMORY, which keeps the
 * exception from crossing the COM boundary.
 */
#include "host/NXData.h"

#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "host/HostObject.h"
#include "platform/ComBstr.h"

namespace {

class CNXData final : public Host::CHostObject<INXData> {
 public:
  HRESULT STDMETHODCALLTYPE GetInt(BSTR name, INT* value) override {
    if (value == nullptr) return E_POINTER;
    try {
      const Platform::WString strKey = Platform::BstrString(name);
      std::lock_guard<std::mutex> lock(m_mutex);
      const auto it = m_mapInt.find(strKey);
      if (it == m_mapInt.end()) return S_FALSE;
      *value = it->second;
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  HRESULT STDMETHODCALLTYPE GetString(BSTR name, BSTR* value) override {
    if (value == nullptr) return E_POINTER;
    try {
      const Platform::WString strKey = Platform::BstrString(name);
      std::lock_guard<std::mutex> lock(m_mutex);
      const auto it = m_mapString.find(strKey);
      if (it == m_mapString.end()) return E_FAIL;
      // Copied while the lock is held; otherwise a concurrent SetString could free the stored text
      // halfway through.
      return it->second.CopyTo(value);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  HRESULT STDMETHODCALLTYPE SetInt(BSTR name, INT value) override {
    try {
      Platform::WString strKey = Platform::BstrString(name);
      std::lock_guard<std::mutex> lock(m_mutex);
      m_mapInt[std::move(strKey)] = value;
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  HRESULT STDMETHODCALLTYPE SetString(BSTR name, BSTR value) override {
    try {
      Platform::WString strKey = Platform::BstrString(name);
      // Copy outside the lock; the swap inside keeps the critical section short.
      CComBSTR bstrCopy;
      if (value != nullptr) {
        bstrCopy.Attach(Platform::BstrCopy(value));
        if (bstrCopy.Get() == nullptr) return E_OUTOFMEMORY;
      }
      std::lock_guard<std::mutex> lock(m_mutex);
      // After the swap bstrCopy holds the replaced text. It was declared before the lock, so it is
      // destroyed after the unlock and the old text is freed outside the critical section.
      m_mapString[std::move(strKey)].Swap(bstrCopy);
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  ~CNXData() override = default;

  std::mutex m_mutex;
  std::map<Platform::WString, INT> m_mapInt;
  std::map<Platform::WString, CComBSTR> m_mapString;
};

}  // namespace

namespace Util::Data {

int CreateNXData(INXData** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  CNXData* pData = new (std::nothrow) CNXData();
  if (pData == nullptr) return 0;
  // A new object counts 0 references; this first one becomes the caller's, whose Release can then
  // delete the store.
  pData->AddRef();
  *out = pData;
  return 1;
}

}  // namespace Util::Data
