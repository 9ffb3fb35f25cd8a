/*
 * Owns at most one loaded library, whose module handle Load sets and Unload or the destructor
 * frees. Symbols looked up in it are valid only while it stays loaded.
 */
#include "platform/DynamicLibrary.h"

namespace Platform {

CDynamicLibrary::~CDynamicLibrary() { Unload(); }

bool CDynamicLibrary::Load(WStringView path, std::string* pError) {
  // Comes first, so a failed Load leaves nothing loaded, not the previous library.
  Unload();
  const std::wstring wide(path.begin(), path.end());
  m_hLibrary = LoadLibraryW(wide.c_str());
  if (m_hLibrary == nullptr && pError != nullptr) {
    *pError = "cannot be loaded (error " + std::to_string(GetLastError()) + ")";
  }
  return m_hLibrary != nullptr;
}

CDynamicLibrary::FnAny CDynamicLibrary::_Symbol(const char* pszName) const {
  if (m_hLibrary == nullptr || pszName == nullptr) return nullptr;
  // GetProcAddress hands out a generic function pointer; any function pointer type holds it.
  return reinterpret_cast<FnAny>(
      reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_hLibrary), pszName)));
}

void CDynamicLibrary::Unload() {
  if (m_hLibrary != nullptr) FreeLibrary(static_cast<HMODULE>(m_hLibrary));
  // Cleared so that a second Unload, or the destructor after it, does not free the library twice.
  m_hLibrary = nullptr;
}

}  // namespace Platform
