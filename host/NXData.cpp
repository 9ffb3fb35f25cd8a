#include "host/NXData.h"

#include <cstddef>
#include <forward_list>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/HostObject.h"
#include "platform/ComBstr.h"

namespace {

// Attribute names are a small fixed set repeated on every list item: one copy of each for the
// process, up to a bound, so that names a caller makes up cannot grow it without end.
class CSharedNames {
 public:
  static constexpr std::size_t kMaxNames = 1024;

  // The shared copy of |name|, made on first use; null when the table is full.
  static const Platform::WString* Intern(Platform::WStringView name) {
    // Never destroyed: stores still alive while the process exits point into it.
    static CSharedNames& s_names = *new CSharedNames();
    std::lock_guard<std::mutex> lock(s_names.m_mutex);
    const auto it = s_names.m_setNames.find(name);
    if (it != s_names.m_setNames.end()) return &*it;
    if (s_names.m_setNames.size() >= kMaxNames) return nullptr;
    return &*s_names.m_setNames.emplace(name).first;
  }

 private:
  struct SHash {
    using is_transparent = void;
    std::size_t operator()(Platform::WStringView name) const {
      return std::hash<Platform::WStringView>{}(name);
    }
  };
  std::mutex m_mutex;
  // Node-based: a name's address holds while the process runs.
  std::unordered_set<Platform::WString, SHash, std::equal_to<>> m_setNames;
};

// A store holds a dozen attributes or so: a flat list searched in place costs a fraction of a
// map's nodes and copies no name on a read.
template <class T>
struct SEntry {
  const Platform::WString* pName;
  T value;
};

template <class T>
T* FindEntry(std::vector<SEntry<T>>& entries, Platform::WStringView name) {
  for (SEntry<T>& entry : entries) {
    if (*entry.pName == name) return std::addressof(entry.value);
  }
  return nullptr;
}

class CNXData final : public Host::CHostObject<INXData> {
 public:
  HRESULT STDMETHODCALLTYPE GetInt(BSTR name, INT* value) override {
    if (value == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    const INT* pFound = FindEntry(m_vecInt, Platform::BstrView(name));
    if (pFound == nullptr) return S_FALSE;
    *value = *pFound;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetString(BSTR name, BSTR* value) override {
    if (value == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    const CComBSTR* pFound = FindEntry(m_vecString, Platform::BstrView(name));
    if (pFound == nullptr) return E_FAIL;
    return pFound->CopyTo(value);
  }

  HRESULT STDMETHODCALLTYPE SetInt(BSTR name, INT value) override {
    try {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (INT* pFound = FindEntry(m_vecInt, Platform::BstrView(name))) {
        *pFound = value;
        return S_OK;
      }
      m_vecInt.reserve(m_vecInt.size() + 1);  // an exact fit, as for the texts
      m_vecInt.push_back({_NameOf(Platform::BstrView(name)), value});
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  HRESULT STDMETHODCALLTYPE SetString(BSTR name, BSTR value) override {
    try {
      // Copy outside the lock; the swap inside keeps the critical section short.
      CComBSTR bstrCopy;
      if (value != nullptr) {
        bstrCopy.Attach(Platform::BstrCopy(value));
        if (bstrCopy.Get() == nullptr) return E_OUTOFMEMORY;
      }
      std::lock_guard<std::mutex> lock(m_mutex);
      if (CComBSTR* pFound = FindEntry(m_vecString, Platform::BstrView(name))) {
        pFound->Swap(bstrCopy);
        return S_OK;
      }
      // Room and name first, so that nothing may throw once the entry holds the copy. Grown one
      // entry at a time: an item holds a dozen or so attributes, and an exact fit keeps
      // thousands of items small.
      m_vecString.reserve(m_vecString.size() + 1);
      const Platform::WString* pName = _NameOf(Platform::BstrView(name));
      m_vecString.push_back({pName, CComBSTR()});
      m_vecString.back().value.Swap(bstrCopy);
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  ~CNXData() override = default;

  // The name an entry keeps: the shared copy, or this store's own once the table is full.
  const Platform::WString* _NameOf(Platform::WStringView name) {
    if (const Platform::WString* pShared = CSharedNames::Intern(name)) return pShared;
    m_listOwnNames.emplace_front(name);
    return &m_listOwnNames.front();
  }

  std::mutex m_mutex;
  std::vector<SEntry<INT>> m_vecInt;
  std::vector<SEntry<CComBSTR>> m_vecString;
  std::forward_list<Platform::WString> m_listOwnNames;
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
