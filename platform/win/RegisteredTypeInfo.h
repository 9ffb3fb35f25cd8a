// The type information of one interface from a registered type library, loaded by library id and
// version on first use, as ATL's dispatch implementations load theirs. What a COM class hands out
// from IDispatch::GetTypeInfo on Windows.
#pragma once

#include <mutex>

#include "platform/ComTypes.h"

namespace Platform::Win {

// Typically a function-local static per interface. Once loaded, the information is kept for the
// life of the process: released neither at unload nor at exit, when oleaut32 may be gone already.
class CRegisteredTypeInfo {
 public:
  // |lcid| is the library's own locale: the registry holds its path under that locale only.
  CRegisteredTypeInfo(const GUID& libid, WORD wMajor, WORD wMinor, LCID lcid, const IID& iid)
      : m_libid(libid), m_wMajor(wMajor), m_wMinor(wMinor), m_lcid(lcid), m_iid(iid) {}
  CRegisteredTypeInfo(const CRegisteredTypeInfo&) = delete;
  CRegisteredTypeInfo& operator=(const CRegisteredTypeInfo&) = delete;

  // Hands out the interface's description (for a dual interface, its dispinterface half) with a
  // reference added; the loader's failure (TYPE_E_LIBNOTREGISTERED...) when there is none.
  HRESULT Get(ITypeInfo** ppTInfo);

 private:
  const GUID m_libid;
  const WORD m_wMajor;
  const WORD m_wMinor;
  const LCID m_lcid;
  const IID m_iid;
  std::mutex m_mutex;
  ITypeInfo* m_pInfo = nullptr;
};

}  // namespace Platform::Win
