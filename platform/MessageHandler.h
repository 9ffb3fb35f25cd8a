// A message table: message numbers mapped to ordered lists of handlers, each a member function
// bound to its object. Used by one thread (the owner of the window it serves); not locked.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ComTypes.h"

namespace Helpers::GUI {

class MessageHandler {
 public:
  // A handler receives the message and |bHandled| preset to TRUE; leaving it TRUE ends the
  // search and makes the returned value the message result.
  class _MessageProcWrapper {
   public:
    virtual ~_MessageProcWrapper() = default;
    virtual LRESULT Invoke(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) = 0;
    virtual const void* Object() const = 0;
  };

  template <class T>
  class _MessageProcWrapperT final : public _MessageProcWrapper {
   public:
    using Proc = LRESULT (T::*)(UINT, WPARAM, LPARAM, BOOL&);
    _MessageProcWrapperT(T* pObj, Proc pfn) : m_pObj(pObj), m_pfn(pfn) {}
    LRESULT Invoke(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override {
      return (m_pObj->*m_pfn)(uMsg, wParam, lParam, bHandled);
    }
    const void* Object() const override { return m_pObj; }

   private:
    T* m_pObj;
    Proc m_pfn;
  };

  using Predicate = std::function<bool(UINT uMsg, WPARAM wParam, LPARAM lParam)>;

  MessageHandler() = default;
  ~MessageHandler() { RemoveAll(); }
  MessageHandler(const MessageHandler&) = delete;
  MessageHandler& operator=(const MessageHandler&) = delete;

  // Appends a handler for |uMsg|. |pObj| must stay alive until RemoveHandlers(pObj) or the
  // table's end.
  template <class T>
  void AddHandler(UINT uMsg, T* pObj, LRESULT (T::*pfn)(UINT, WPARAM, LPARAM, BOOL&)) {
    m_mapHandlers[uMsg].push_back(Entry{nullptr, MakeWrapper(pObj, pfn)});
  }

  // Appends a handler tried, for every message |pred| accepts, before the numbered handlers.
  template <class T>
  void AddPredicateHandler(Predicate pred, T* pObj,
                           LRESULT (T::*pfn)(UINT, WPARAM, LPARAM, BOOL&)) {
    m_vecPredicated.push_back(
        Entry{std::make_shared<Predicate>(std::move(pred)), MakeWrapper(pObj, pfn)});
  }

  // Removes every handler bound to |pObj|; safe from inside a handler (a removed handler is not
  // called again, even for the message being dispatched).
  void RemoveHandlers(const void* pObj);
  void RemoveAll();
  bool IsEmpty() const { return m_mapHandlers.empty() && m_vecPredicated.empty(); }

  // Offers the message to the predicate handlers, then to those of |uMsg|, in registration
  // order, until one leaves its flag set. False, with |result| 0, when none did. Handlers added
  // during a dispatch see the next message; the table may be destroyed by a handler.
  bool Dispatch(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result);

 private:
  // The removed flag lives with the wrapper, so a dispatch in progress can skip a handler
  // removed under it without touching the table, which may be gone by then.
  struct Slot {
    std::unique_ptr<_MessageProcWrapper> pWrapper;
    bool bRemoved = false;
  };
  struct Entry {
    std::shared_ptr<Predicate> spPredicate;
    std::shared_ptr<Slot> spSlot;
  };

  template <class T>
  static std::shared_ptr<Slot> MakeWrapper(T* pObj,
                                           LRESULT (T::*pfn)(UINT, WPARAM, LPARAM, BOOL&)) {
    auto spSlot = std::make_shared<Slot>();
    spSlot->pWrapper = std::make_unique<_MessageProcWrapperT<T>>(pObj, pfn);
    return spSlot;
  }

  std::map<UINT, std::vector<Entry>> m_mapHandlers;
  std::vector<Entry> m_vecPredicated;
};

}  // namespace Helpers::GUI
