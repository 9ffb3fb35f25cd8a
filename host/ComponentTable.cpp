/*
 * Maps a module name and class id to a factory, and creates a component by looking up the pair and
 * calling what it finds. CScopedComponentFactory swaps an entry through Replace and puts the
 * earlier one back the same way. Create and Replace guard the map with m_lock.
 */
#include "host/ComponentTable.h"

#include "host/HostComponents.h"
#include "host/LoginData.h"
#include "host/NoRealStat.h"
#include "host/Settings.h"

namespace Host {

CComponentTable& CComponentTable::Instance() {
  static CComponentTable s_table;
  return s_table;
}

// Needs no lock: the static in Instance is fully built before a caller gets the reference.
CComponentTable::CComponentTable() {
  m_mapFactories[_MakeKey(kPelloxModule, CLSID_LoginData)] = &CreateLoginData;
  m_mapFactories[_MakeKey(kOmviraModule, CLSID_ReportRecord)] = &CreateReportRecord;
  m_mapFactories[_MakeKey(kKestrinModule, CLSID_TarvexSettings)] = &CreateTarvexSettings;
}

CComponentTable::Key CComponentTable::_MakeKey(LPCOLESTR pszModule, REFCLSID clsid) {
  // Module names are file names, which Windows compares without case.
  Platform::WString strModule(pszModule == nullptr ? OLESTR("") : pszModule);
  for (OLECHAR& ch : strModule) {
    // Folds ASCII letters only, so "PELLOX.DLL" finds "pellox.dll"; other characters must match
    // exactly.
    if (ch >= OLESTR('A') && ch <= OLESTR('Z'))
      ch = static_cast<OLECHAR>(ch - OLESTR('A') + OLESTR('a'));
  }
  // The id's raw bytes give std::map an ordering; the explicit length keeps zero bytes.
  std::string strClsid(reinterpret_cast<const char*>(&clsid), sizeof(CLSID));
  return {std::move(strModule), std::move(strClsid)};
}

HRESULT CComponentTable::Create(LPCOLESTR pszModule, REFCLSID clsid, REFIID riid,
                                void** ppv) const {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  ComponentFactory factory;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_mapFactories.find(_MakeKey(pszModule, clsid));
    if (it == m_mapFactories.end() || !it->second) return CLASS_E_CLASSNOTAVAILABLE;
    // Copied, so a Replace during the call cannot destroy the running factory.
    factory = it->second;
  }
  // Outside the lock: a factory may create further components.
  const HRESULT hr = factory(riid, ppv);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

ComponentFactory CComponentTable::Replace(LPCOLESTR pszModule, REFCLSID clsid,
                                          ComponentFactory factory) {
  std::lock_guard<std::mutex> guard(m_lock);
  const Key key = _MakeKey(pszModule, clsid);
  // Stays empty when there was no entry; passing that back to Replace removes the entry again.
  ComponentFactory previous;
  const auto it = m_mapFactories.find(key);
  if (it != m_mapFactories.end()) {
    previous = std::move(it->second);
    m_mapFactories.erase(it);
  }
  if (factory) m_mapFactories.emplace(key, std::move(factory));
  return previous;
}

CScopedComponentFactory::CScopedComponentFactory(LPCOLESTR pszModule, REFCLSID clsid,
                                                 ComponentFactory factory)
    : m_strModule(pszModule == nullptr ? OLESTR("") : pszModule), m_clsid(clsid) {
  m_previous =
      CComponentTable::Instance().Replace(m_strModule.c_str(), m_clsid, std::move(factory));
}

// Guards on the same entry must end in reverse order, or a later one puts back a factory that
// should be gone.
CScopedComponentFactory::~CScopedComponentFactory() {
  CComponentTable::Instance().Replace(m_strModule.c_str(), m_clsid, std::move(m_previous));
}

}  // namespace Host
