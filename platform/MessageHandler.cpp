/*
 * Offers a message to the predicate handlers and then to those under its number until one claims
 * it. Dispatch walks copies of the entries, which share their slots with the table. Removal
 * therefore marks the slot as well as erasing the entry, and a dispatch already running skips it.
 */
#include "platform/MessageHandler.h"

#include <algorithm>

namespace Helpers::GUI {

void MessageHandler::RemoveHandlers(const void* pObj) {
  auto drop = [pObj](std::vector<Entry>& vec) {
    std::erase_if(vec, [pObj](const Entry& e) {
      if (e.spSlot->pWrapper->Object() != pObj) return false;
      e.spSlot->bRemoved = true;
      return true;
    });
  };
  drop(m_vecPredicated);
  for (auto it = m_mapHandlers.begin(); it != m_mapHandlers.end();) {
    drop(it->second);
    // An emptied list is erased with its key, because IsEmpty tests the map itself.
    it = it->second.empty() ? m_mapHandlers.erase(it) : std::next(it);
  }
}

void MessageHandler::RemoveAll() {
  for (const Entry& e : m_vecPredicated) e.spSlot->bRemoved = true;
  for (const auto& [uMsg, vec] : m_mapHandlers) {
    for (const Entry& e : vec) e.spSlot->bRemoved = true;
  }
  m_vecPredicated.clear();
  m_mapHandlers.clear();
}

bool MessageHandler::Dispatch(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  result = 0;
  // A handler may add, remove or destroy the table, so walk a copy and touch no member after
  // the first call.
  std::vector<Entry> candidates;
  // The predicates run here, before any handler is called, and must not change the table this loop
  // is walking.
  for (const Entry& e : m_vecPredicated) {
    if ((*e.spPredicate)(uMsg, wParam, lParam)) candidates.push_back(e);
  }
  if (auto it = m_mapHandlers.find(uMsg); it != m_mapHandlers.end()) {
    candidates.insert(candidates.end(), it->second.begin(), it->second.end());
  }
  for (const Entry& e : candidates) {
    if (e.spSlot->bRemoved) continue;
    BOOL bHandled = TRUE;
    const LRESULT lr = e.spSlot->pWrapper->Invoke(uMsg, wParam, lParam, bHandled);
    if (bHandled) {
      result = lr;
      return true;
    }
  }
  return false;
}

}  // namespace Helpers::GUI
