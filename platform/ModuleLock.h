// The module lock count: live objects held by clients, IClassFactory::LockServer locks and
// running threads of the component. The module (a DLL or shared library) may unload when it is
// 0: before that, some code of it may still run or be called.
#pragma once

#include <atomic>

#include "platform/ComTypes.h"

inline std::atomic<LONG>& _ModuleLockCounter() {
  static std::atomic<LONG> s_nLocks{0};
  return s_nLocks;
}
inline LONG ModuleLock() {
  return _ModuleLockCounter().fetch_add(1, std::memory_order_acq_rel) + 1;
}
inline LONG ModuleUnlock() {
  return _ModuleLockCounter().fetch_sub(1, std::memory_order_acq_rel) - 1;
}
inline LONG ModuleLockCount() { return _ModuleLockCounter().load(std::memory_order_acquire); }
// What DllCanUnloadNow answers: S_OK when nothing holds the module, else S_FALSE.
inline HRESULT ModuleCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }
