/*
 * Exercises the handler table first on its own and then behind a real relay window. Messages
 * posted from a worker or raised by a timer wait in the owner thread's queue until
 * RunMessagesUntil or RunMessagesUntilIdle pumps them into the table, which tries its handlers in
 * turn. Several tests change or destroy the table or the relay from inside a handler, so the
 * dispatching code must cope with losing its own object in the middle of a call.
 */
#include "platform/RelayWindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/MessageHandler.h"
#include "platform/MessageLoop.h"

namespace {

using Helpers::GUI::MessageHandler;

constexpr int kWaitMs = 10000;

// A handler object that logs its calls and answers with a fixed result and handled flag.
class CProbe {
 public:
  // The log is shared between probes and not owned, so it has to outlive them; its order is the
  // order of the calls.
  CProbe(std::string strName, std::vector<std::string>* pLog, BOOL bTake, LRESULT lrResult)
      : m_strName(std::move(strName)), m_pLog(pLog), m_bTake(bTake), m_lrResult(lrResult) {}

  LRESULT OnMessage(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    m_pLog->push_back(m_strName);
    EXPECT_TRUE(bHandled) << "the flag comes preset";
    // Runs after the call is logged and before the flag is answered, so a test can alter the table
    // while Dispatch is still in progress.
    if (m_onCall) m_onCall();
    bHandled = m_bTake;
    return m_lrResult;
  }

  std::function<void()> m_onCall;

 private:
  std::string m_strName;
  std::vector<std::string>* m_pLog;
  BOOL m_bTake;
  LRESULT m_lrResult;
};

TEST(MessageHandlerTest, TriesHandlersInOrderUntilOneKeepsHandled) {
  struct Case {
    const char* name;
    std::vector<BOOL> takes;  // per handler, in registration order
    bool bDispatched;
    LRESULT lrResult;
    std::vector<std::string> called;
  };
  // Each probe answers 10 plus its index, so the result tells whose answer won: in "second takes",
  // h0 declines and its 10 is dropped, h1 takes and 11 comes back, and h2 is not called.
  const Case cases[] = {
      {"first takes", {TRUE, TRUE}, true, 10, {"h0"}},
      {"second takes", {FALSE, TRUE, TRUE}, true, 11, {"h0", "h1"}},
      {"none takes", {FALSE, FALSE}, false, 0, {"h0", "h1"}},
      {"no handlers", {}, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    std::vector<std::unique_ptr<CProbe>> probes;
    MessageHandler table;
    for (std::size_t i = 0; i < c.takes.size(); ++i) {
      probes.push_back(std::make_unique<CProbe>("h" + std::to_string(i), &log, c.takes[i],
                                                static_cast<LRESULT>(10 + i)));
      table.AddHandler(0x400, probes.back().get(), &CProbe::OnMessage);
    }
    // Starts at a value no probe returns, so the 0 expected when nobody takes the message proves
    // that Dispatch wrote it.
    LRESULT lr = -1;
    EXPECT_EQ(table.Dispatch(0x400, 0, 0, lr), c.bDispatched);
    EXPECT_EQ(lr, c.lrResult);
    EXPECT_EQ(log, c.called);
    log.clear();
    EXPECT_FALSE(table.Dispatch(0x401, 0, 0, lr)) << "other numbers reach none of them";
    EXPECT_TRUE(log.empty());
  }
}

TEST(MessageHandlerTest, PredicateHandlersComeBeforeNumberedOnes) {
  std::vector<std::string> log;
  CProbe numbered("numbered", &log, TRUE, 1);
  CProbe predicated("predicated", &log, FALSE, 2);
  MessageHandler table;
  // Registered first on purpose: the predicate handler still has to be called before it.
  table.AddHandler(0x500, &numbered, &CProbe::OnMessage);
  table.AddPredicateHandler(
      [](UINT uMsg, WPARAM wParam, LPARAM) { return uMsg == 0x500 && wParam == 7; }, &predicated,
      &CProbe::OnMessage);
  LRESULT lr = 0;
  EXPECT_TRUE(table.Dispatch(0x500, 7, 0, lr));
  EXPECT_EQ(lr, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"predicated", "numbered"}));
  log.clear();
  EXPECT_TRUE(table.Dispatch(0x500, 8, 0, lr)) << "predicate declines the message";
  EXPECT_EQ(log, (std::vector<std::string>{"numbered"}));
}

TEST(MessageHandlerTest, RemovingHandlersDuringDispatchSkipsThem) {
  std::vector<std::string> log;
  CProbe remover("remover", &log, FALSE, 0);
  CProbe victim("victim", &log, TRUE, 1);
  CProbe other("other", &log, TRUE, 2);
  MessageHandler table;
  table.AddHandler(1, &remover, &CProbe::OnMessage);
  table.AddHandler(1, &victim, &CProbe::OnMessage);
  // This predicate matches nothing; it puts the victim in the predicate list too, so the final
  // IsEmpty check shows that one RemoveHandlers call cleared both kinds of entry.
  table.AddPredicateHandler([](UINT, WPARAM, LPARAM) { return false; }, &victim,
                            &CProbe::OnMessage);
  table.AddHandler(1, &other, &CProbe::OnMessage);
  table.AddHandler(2, &victim, &CProbe::OnMessage);
  // The removal happens while message 1 is being dispatched, with the victim next in line. The
  // walk must skip it and still reach "other".
  remover.m_onCall = [&] { table.RemoveHandlers(&victim); };
  LRESULT lr = 0;
  EXPECT_TRUE(table.Dispatch(1, 0, 0, lr));
  EXPECT_EQ(lr, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"remover", "other"}));
  EXPECT_FALSE(table.Dispatch(2, 0, 0, lr)) << "removed from every message number";
  table.RemoveHandlers(&remover);
  table.RemoveHandlers(&other);
  EXPECT_TRUE(table.IsEmpty());
}

TEST(MessageHandlerTest, HandlerMayDestroyTheTable) {
  std::vector<std::string> log;
  CProbe killer("killer", &log, FALSE, 0);
  CProbe next("next", &log, TRUE, 1);
  auto pTable = std::make_unique<MessageHandler>();
  pTable->AddHandler(1, &killer, &CProbe::OnMessage);
  pTable->AddHandler(1, &next, &CProbe::OnMessage);
  killer.m_onCall = [&] { pTable.reset(); };
  // Taken before the call because the handler empties pTable. The pointer dangles once Dispatch
  // returns, so only the log and lr may be looked at afterwards.
  MessageHandler* pRaw = pTable.get();
  LRESULT lr = -1;
  // The killer declines, so "next" would have been tried had the table lived. With the table gone
  // the walk ends there, unhandled and with result 0.
  EXPECT_FALSE(pRaw->Dispatch(1, 0, 0, lr));
  EXPECT_EQ(log, (std::vector<std::string>{"killer"}));
  EXPECT_EQ(lr, 0);
}

// Owns a relay the way the upload model does: handlers are members bound in the table.
class CRelayOwner {
 public:
  CRelayOwner() {
    // The member initializer has already made the relay when this body runs, so the table is there
    // to bind to.
    m_pRelay->Handlers().AddHandler(0x1B5A4, this, &CRelayOwner::OnEvent);
    m_pRelay->Handlers().AddHandler(Platform::kTimerMessage, this, &CRelayOwner::OnTimer);
  }

  LRESULT OnEvent(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    m_vecEvents.push_back({wParam, lParam});
    m_vecThreads.push_back(std::this_thread::get_id());
    // Destroys the relay whose dispatch is running. The vectors belong to the owner, so what was
    // recorded stays readable.
    if (m_bDestroyOnEvent) m_pRelay.reset();
    return 42;
  }
  LRESULT OnTimer(UINT, WPARAM wParam, LPARAM, BOOL&) {
    ++m_nTicks;
    // wParam carries the timer's id; killing it on the first tick turns a repeating timer into a
    // single shot.
    EXPECT_TRUE(m_pRelay->KillTimer(wParam));
    return 0;
  }

  std::unique_ptr<Platform::RelayWindow> m_pRelay = std::make_unique<Platform::RelayWindow>();
  std::vector<std::pair<WPARAM, LPARAM>> m_vecEvents;
  std::vector<std::thread::id> m_vecThreads;
  int m_nTicks = 0;
  bool m_bDestroyOnEvent = false;
};

TEST(RelayWindowTest, WorkerPostsReachHandlersOnOwnerThread) {
  CRelayOwner owner;
  const Platform::RelayWindow& relay = *owner.m_pRelay;
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(relay.Post(0x1B5A4, static_cast<WPARAM>(i), -i));
  });
  // EXPECT and not ASSERT: an early return here would destroy the worker unjoined. The vectors
  // need no lock, since the handlers fill them on this pumping thread.
  EXPECT_TRUE(Platform::RunMessagesUntil([&] { return owner.m_vecEvents.size() == 100; }, kWaitMs));
  worker.join();
  ASSERT_EQ(owner.m_vecEvents.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(owner.m_vecEvents[i], (std::pair<WPARAM, LPARAM>(i, -i)));
    EXPECT_EQ(owner.m_vecThreads[i], std::this_thread::get_id());
  }
}

TEST(RelayWindowTest, UnhandledMessagesGetDefaultResult) {
  CRelayOwner owner;
  // Calls the window's entry point directly, without the queue. OnEvent leaves the preset flag
  // alone, so its 42 counts as the answer.
  EXPECT_EQ(owner.m_pRelay->OnWindowMessage(0x1B5A4, 1, 2), 42);
  EXPECT_EQ(owner.m_pRelay->OnWindowMessage(0x1B5A5, 1, 2), 0);
  owner.m_pRelay->Handlers().RemoveHandlers(&owner);
  EXPECT_EQ(owner.m_pRelay->OnWindowMessage(0x1B5A4, 1, 2), 0);
}

TEST(RelayWindowTest, TimerTicksReachTheTable) {
  CRelayOwner owner;
  ASSERT_TRUE(owner.m_pRelay->SetTimer(5, 10));
  EXPECT_TRUE(Platform::RunMessagesUntil([&] { return owner.m_nTicks == 1; }, kWaitMs));
  // This wait is meant to run out: a second tick would end it early and fail the test.
  EXPECT_FALSE(Platform::RunMessagesUntil([&] { return owner.m_nTicks > 1; }, 60))
      << "the handler killed it";
}

TEST(RelayWindowTest, RelayDestroyedByItsHandlerDropsTheRest) {
  CRelayOwner owner;
  owner.m_bDestroyOnEvent = true;
  // Saved now because m_pRelay is null after the first event, and the last check needs the dead
  // window's handle.
  const Platform::WindowHandle hWnd = owner.m_pRelay->Handle();
  ASSERT_TRUE(owner.m_pRelay->Post(0x1B5A4, 1, 0));
  // Already queued when the first message destroys the relay, so it must vanish without reaching
  // OnEvent.
  ASSERT_TRUE(owner.m_pRelay->Post(0x1B5A4, 2, 0));
  Platform::RunMessagesUntilIdle();
  EXPECT_EQ(owner.m_pRelay, nullptr);
  ASSERT_EQ(owner.m_vecEvents.size(), 1u);
  EXPECT_FALSE(Platform::PostWindowMessage(hWnd, 0x1B5A4, 3, 0));
}

}  // namespace
