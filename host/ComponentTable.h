// The host's in-process components by module file name and class id: what FileCoCreateInstance
// creates. The built-in entries are the login data ("Pellox.dll"), the report record
// ("Omvira.dll") and the settings component ("Kestrin.dll"). Tests replace or remove an entry
// for a scope with CScopedComponentFactory. Safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/ComTypes.h"

namespace Host {

inline constexpr const OLECHAR* kPelloxModule = OLESTR("Pellox.dll");
inline constexpr const OLECHAR* kOmviraModule = OLESTR("Omvira.dll");
inline constexpr const OLECHAR* kKestrinModule = OLESTR("Kestrin.dll");

// Creates one object and writes the |riid| interface of it to *ppv (null on failure).
using ComponentFactory = std::function<HRESULT(REFIID riid, void** ppv)>;

class CComponentTable {
 public:
  static CComponentTable& Instance();

  // CLASS_E_CLASSNOTAVAILABLE (and *ppv null) when no factory is registered.
  HRESULT Create(LPCOLESTR pszModule, REFCLSID clsid, REFIID riid, void** ppv) const;

  // Registers |factory| (an empty one removes the entry) and returns the previous one.
  ComponentFactory Replace(LPCOLESTR pszModule, REFCLSID clsid, ComponentFactory factory);

 private:
  CComponentTable();
  using Key = std::pair<Platform::WString, std::string>;  // lower-case module, class id bytes
  static Key _MakeKey(LPCOLESTR pszModule, REFCLSID clsid);

  mutable std::mutex m_lock;
  std::map<Key, ComponentFactory> m_mapFactories;
};

// Replaces one entry of the table for the guard's life and restores the previous one after.
// An empty factory makes the component missing.
class CScopedComponentFactory {
 public:
  CScopedComponentFactory(LPCOLESTR pszModule, REFCLSID clsid, ComponentFactory factory);
  ~CScopedComponentFactory();
  CScopedComponentFactory(const CScopedComponentFactory&) = delete;
  CScopedComponentFactory& operator=(const CScopedComponentFactory&) = delete;

 private:
  Platform::WString m_strModule;
  CLSID m_clsid;
  ComponentFactory m_previous;
};

}  // namespace Host
