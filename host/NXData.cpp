#include "host/NXData.h"

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "platform/ComBstr.h"

namespace {

Platform::WString KeyOf(BSTR name) { return Platform::WString(name, SysStringLen(name)); }

// COM objects die through Release only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CNXData final : public INXData {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    if (riid == IidOf<IUnknown>() || riid == IidOf<INXData>()) {
      *ppvObject = static_cast<INXData*>(this);
      AddRef();
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return m_nRef.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG nLeft = m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (nLeft == 0) delete this;
    return nLeft;
  }

  HRESULT STDMETHODCALLTYPE GetInt(BSTR name, INT* value) override {
    if (value == nullptr) return E_POINTER;
    try {
      const Platform::WString strKey = KeyOf(name);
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
      const Platform::WString strKey = KeyOf(name);
      std::lock_guard<std::mutex> lock(m_mutex);
      const auto it = m_mapString.find(strKey);
      if (it == m_mapString.end()) return E_FAIL;
      return it->second.CopyTo(value);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  HRESULT STDMETHODCALLTYPE SetInt(BSTR name, INT value) override {
    try {
      Platform::WString strKey = KeyOf(name);
      std::lock_guard<std::mutex> lock(m_mutex);
      m_mapInt[std::move(strKey)] = value;
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  HRESULT STDMETHODCALLTYPE SetString(BSTR name, BSTR value) override {
    try {
      Platform::WString strKey = KeyOf(name);
      // Copy outside the lock; the swap inside keeps the critical section short.
      CComBSTR bstrCopy;
      if (value != nullptr) {
        bstrCopy.Attach(SysAllocStringLen(value, SysStringLen(value)));
        if (bstrCopy.Get() == nullptr) return E_OUTOFMEMORY;
      }
      std::lock_guard<std::mutex> lock(m_mutex);
      m_mapString[std::move(strKey)].Swap(bstrCopy);
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  ~CNXData() = default;

  std::atomic<ULONG> m_nRef{1};
  std::mutex m_mutex;
  std::map<Platform::WString, INT> m_mapInt;
  std::map<Platform::WString, CComBSTR> m_mapString;
};
#pragma GCC diagnostic pop

}  // namespace

namespace Util::Data {

int CreateNXData(INXData** out) {
  if (out == nullptr) return 0;
  *out = new (std::nothrow) CNXData();
  return *out != nullptr ? 1 : 0;
}

}  // namespace Util::Data
