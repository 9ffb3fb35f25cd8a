/*
 * Holds at most one dlopen handle: loading first drops the previous library, and destruction
 * closes the last one. Addresses from a lookup must not be used after Unload, since dlclose may
 * unmap them.
 */
#include <dlfcn.h>

#include "platform/DynamicLibrary.h"
#include "platform/posix/PathPosix.h"

namespace Platform {

CDynamicLibrary::~CDynamicLibrary() { Unload(); }

bool CDynamicLibrary::Load(WStringView path, std::string* pError) {
  Unload();
  ::dlerror();
  // Local: the library's own symbols never replace the host's, nor the host's its.
  m_hLibrary = ::dlopen(Posix::ToNativePath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_hLibrary == nullptr && pError != nullptr) {
    // dlerror clears its message once read, so one call is kept and tested.
    const char* pszWhy = ::dlerror();
    *pError = pszWhy != nullptr ? pszWhy : "cannot be loaded";
  }
  return m_hLibrary != nullptr;
}

CDynamicLibrary::FnAny CDynamicLibrary::_Symbol(const char* pszName) const {
  if (m_hLibrary == nullptr || pszName == nullptr) return nullptr;
  return reinterpret_cast<FnAny>(::dlsym(m_hLibrary, pszName));
}

void CDynamicLibrary::Unload() {
  if (m_hLibrary != nullptr) ::dlclose(m_hLibrary);
  m_hLibrary = nullptr;
}

}  // namespace Platform
