/*
 * Checks the events that the settings, timer and command hub objects send to their connected
 * sinks, together with the calls that set them off. A test creates an object, connects a recording
 * sink with Advise, causes a change, a tick or a hub command, and then compares the recorded ids
 * and arguments. Advise returns a cookie that is needed to disconnect, and for the hub also to
 * register a sink. Settings and hub events are recorded by the time the raising call returns,
 * while timer ticks arrive only as the test runs the message loop on the thread that created the
 * timer.
 */
#include <gtest/gtest.h>

#include "host/Basalt.h"
#include "host/ComponentTable.h"
#include "host/Settings.h"
#include "host/TarvexCommand.h"
#include "host/tests/HostTestSupport.h"
#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/MessageLoop.h"
#include "platform/Thread.h"

namespace {

using HostTest::Advise;
using HostTest::BstrText;
using HostTest::CHostTest;
using HostTest::CRecordingSink;
using HostTest::Unadvise;

// Upper limit for a wait on the loop or on a thread, not a fixed delay; running into it fails the
// assertion around the wait.
constexpr int kWaitMs = 5000;

class HostEventsTest : public CHostTest {
 protected:
  // The result code is not passed on, so a caller recognises a failed creation by an empty
  // pointer.
  static CComPtr<ITarvexSettings> CreateSettings() {
    CComPtr<ITarvexSettings> sp;
    FileCoCreateInstance(Host::kKestrinModule, Host::CLSID_TarvexSettings, nullptr, 0x17,
                         IidOf<ITarvexSettings>(), reinterpret_cast<void**>(&sp));
    return sp;
  }
  // Gives an empty pointer for a null hub as well as for a failed creation.
  static CComPtr<ITarvexTimer> CreateTimer(ITarvexCommand* pHub) {
    CComPtr<ITarvexTimer> sp;
    if (pHub != nullptr) pHub->CreateTimer(&sp);
    return sp;
  }
  // Ticks of |lId| recorded by |sink|.
  static int TicksOf(const CRecordingSink& sink, LONG lId) {
    // One sink hears all timers of the object it is connected to, so ticks are told apart by their
    // single VT_I4 argument, the timer id. Events of another shape are skipped.
    int n = 0;
    for (const HostTest::SFiredEvent& e : sink.events) {
      if (e.dispid == DISPID_TARVEXTIMER_ONTIMER && e.args.size() == 1 && e.args[0].vt == VT_I4 &&
          e.args[0].lVal == lId) {
        ++n;
      }
    }
    return n;
  }
};

TEST_F(HostEventsTest, GetSettingKeepsThePresetValueWhenNothingIsConfigured) {
  CComPtr<ITarvexSettings> spSettings = CreateSettings();
  ASSERT_TRUE(spSettings);
  CComBSTR section(OLESTR("Setup"));
  CComBSTR name(OLESTR("MaxUploadTaskNum"));
  // The value is both input and output: the caller puts its default in, and GetSetting overwrites
  // it only when something is configured.
  DWORD dwValue = 2;
  EXPECT_EQ(spSettings->GetSetting(section, name, &dwValue, 0), S_FALSE);
  EXPECT_EQ(dwValue, 2u);
  // Null names count as "not configured" and give S_FALSE with the preset kept, whereas a null
  // output pointer is an error.
  EXPECT_EQ(spSettings->GetSetting(nullptr, nullptr, &dwValue, 0), S_FALSE);
  EXPECT_EQ(dwValue, 2u);
  EXPECT_EQ(spSettings->GetSetting(section, name, nullptr, 0), E_POINTER);

  // Zero is a valid configured value. S_OK with 0 must stay distinct from S_FALSE, which means
  // that nothing was found.
  Host::CHostConfig::Instance().SetSettingValue("Setup", "MaxUploadTaskNum", 0);
  EXPECT_EQ(spSettings->GetSetting(section, name, &dwValue, 0), S_OK);
  EXPECT_EQ(dwValue, 0u);
  CComBSTR lower(OLESTR("setup"));
  // The successful call above left 0 here, so the preset is stored again before checking that a
  // miss keeps it.
  dwValue = 2;
  EXPECT_EQ(spSettings->GetSetting(lower, name, &dwValue, 0), S_FALSE);  // sections keep case
  EXPECT_EQ(dwValue, 2u);
}

TEST_F(HostEventsTest, SettingChangeFiresNameThenSectionToAdvisedSinks) {
  CComPtr<ITarvexSettings> spSettings = CreateSettings();
  ASSERT_TRUE(spSettings);
  CComPtr<CRecordingSink> spSink(new CRecordingSink());
  CComPtr<CRecordingSink> spGone(new CRecordingSink());
  const DWORD dwCookie = Advise(spSettings, DIID__ITarvexSettingEvents, spSink);
  const DWORD dwGone = Advise(spSettings, DIID__ITarvexSettingEvents, spGone);
  ASSERT_NE(dwCookie, 0u);
  ASSERT_NE(dwGone, 0u);
  EXPECT_NE(dwCookie, dwGone);
  // Disconnecting uses up the cookie, so the second try with it finds no connection. The sink
  // itself stays alive and must record nothing from here on.
  ASSERT_EQ(Unadvise(spSettings, DIID__ITarvexSettingEvents, dwGone), S_OK);
  EXPECT_EQ(Unadvise(spSettings, DIID__ITarvexSettingEvents, dwGone), CONNECT_E_NOCONNECTION);

  // One change produces two events, the setting's name first and its section second, which is why
  // the counts below go up in twos.
  Host::ChangeSetting("Setup", "MaxUploadTaskNum", 4);
  ASSERT_EQ(spSink->events.size(), 2u);
  EXPECT_EQ(spSink->events[0].dispid, DISPID_TARVEXSETTING_CHANGED);
  ASSERT_EQ(spSink->events[0].args.size(), 1u);
  EXPECT_EQ(BstrText(spSink->events[0].args[0]), OLESTR("MaxUploadTaskNum"));
  EXPECT_EQ(spSink->events[1].dispid, DISPID_TARVEXSETTING_SECTIONCHANGED);
  EXPECT_EQ(BstrText(spSink->events[1].args[0]), OLESTR("Setup"));
  EXPECT_TRUE(spGone->events.empty());

  DWORD dwValue = 2;
  CComBSTR section(OLESTR("Setup"));
  CComBSTR name(OLESTR("MaxUploadTaskNum"));
  EXPECT_EQ(spSettings->GetSetting(section, name, &dwValue, 0), S_OK);
  EXPECT_EQ(dwValue, 4u);

  // The same value again is no change.
  Host::ChangeSetting("Setup", "MaxUploadTaskNum", 4);
  EXPECT_EQ(spSink->events.size(), 2u);
  ASSERT_EQ(Unadvise(spSettings, DIID__ITarvexSettingEvents, dwCookie), S_OK);
  // Going from 4 to 5 is a real change, so a count that stays at 2 can only come from the
  // disconnected sink and not from the rule about equal values.
  Host::ChangeSetting("Setup", "MaxUploadTaskNum", 5);
  EXPECT_EQ(spSink->events.size(), 2u);
}

TEST_F(HostEventsTest, SinkMayUnadviseItselfWhileFired) {
  CComPtr<ITarvexSettings> spSettings = CreateSettings();
  CComPtr<CRecordingSink> spFirst(new CRecordingSink());
  CComPtr<CRecordingSink> spSecond(new CRecordingSink());
  DWORD dwFirst = Advise(spSettings, DIID__ITarvexSettingEvents, spFirst);
  ASSERT_NE(Advise(spSettings, DIID__ITarvexSettingEvents, spSecond), 0u);
  spFirst->onInvoke = [&](const HostTest::SFiredEvent&) {
    // A change fires twice, so the hook may run again; clearing the cookie keeps it from
    // disconnecting a second time.
    if (dwFirst != 0) {
      EXPECT_EQ(Unadvise(spSettings, DIID__ITarvexSettingEvents, dwFirst), S_OK);
      dwFirst = 0;
    }
  };
  // The connection point holds the only other reference to the first sink, so unadvising
  // would free it under its own Invoke if firing did not hold it.
  spFirst.Detach()->Release();
  Host::ChangeSetting("Setup", "X", 1);
  EXPECT_EQ(spSecond->events.size(), 2u);  // the others still hear both events
}

TEST_F(HostEventsTest, ConnectionPointsRefuseUnknownInterfacesAndSinks) {
  CComPtr<ITarvexSettings> spSettings = CreateSettings();
  CComPtr<IConnectionPointContainer> spContainer = ComQuery<IConnectionPointContainer>(spSettings);
  ASSERT_TRUE(spContainer);
  CComPtr<IConnectionPoint> spPoint;
  // The settings object offers only its own event interface here; asking for the timer's must fail
  // and leave the output pointer empty.
  EXPECT_EQ(spContainer->FindConnectionPoint(DIID__ITarvexTimerEvents, &spPoint),
            CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(spPoint);
  ASSERT_EQ(spContainer->FindConnectionPoint(DIID__ITarvexSettingEvents, &spPoint), S_OK);
  IID iid{};
  EXPECT_EQ(spPoint->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID__ITarvexSettingEvents);
  // Starts at 7 so that the 0 below shows that a refused Advise clears the cookie.
  DWORD dwCookie = 7;
  // An object without IDispatch cannot receive events.
  EXPECT_EQ(spPoint->Advise(spSettings, &dwCookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(dwCookie, 0u);
  // Neither 0 nor 99 was handed out by this connection point, and 0 is what a failed Advise leaves
  // behind, so it must never match a connection.
  EXPECT_EQ(spPoint->Unadvise(0), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(spPoint->Unadvise(99), CONNECT_E_NOCONNECTION);
}

TEST_F(HostEventsTest, TimerFiresRepeatedlyOnTheLoopUntilKilled) {
  CComPtr<ITarvexCommand> spHub;
  ASSERT_EQ(GetCommuInst(&spHub, 0), S_OK);
  CComPtr<ITarvexTimer> spTimer = CreateTimer(spHub);
  ASSERT_TRUE(spTimer);
  CComPtr<CRecordingSink> spSink(new CRecordingSink());
  ASSERT_NE(Advise(spTimer, DIID__ITarvexTimerEvents, spSink), 0u);

  LONG lFast = 0;
  LONG lSlow = 0;
  ASSERT_EQ(spTimer->SetTimer(10, &lFast), S_OK);
  // The interval of 60000 is far longer than the 5000 the loop may run, so this timer cannot tick
  // during the test. It shows that ids are kept apart.
  ASSERT_EQ(spTimer->SetTimer(60000, &lSlow), S_OK);
  EXPECT_GT(lFast, 0);
  EXPECT_NE(lFast, lSlow);
  ASSERT_TRUE(Platform::RunMessagesUntil([&] { return TicksOf(*spSink, lFast) >= 3; }, kWaitMs));
  EXPECT_EQ(TicksOf(*spSink, lSlow), 0);

  EXPECT_EQ(spTimer->KillTimer(lFast), S_OK);
  // Killing an id that is no longer running is not an error; S_FALSE only says that there was
  // nothing to stop.
  EXPECT_EQ(spTimer->KillTimer(lFast), S_FALSE);
  const std::size_t nTicks = spSink->events.size();
  // A later timer proves the loop ran past where the killed one would have fired.
  LONG lProbe = 0;
  ASSERT_EQ(spTimer->SetTimer(30, &lProbe), S_OK);
  ASSERT_TRUE(Platform::RunMessagesUntil([&] { return TicksOf(*spSink, lProbe) >= 2; }, kWaitMs));
  // The total taken after the kill equals the fast timer's own ticks, since the slow one has none.
  // Two probe ticks at 30 take about 60, room for several more ticks at 10 if the kill had not
  // worked.
  EXPECT_EQ(static_cast<std::size_t>(TicksOf(*spSink, lFast)), nTicks);
  // The fast timer's id was free by then, yet the probe gets a higher one, so a late tick cannot
  // be mistaken for a newer timer's.
  EXPECT_GT(lProbe, lSlow);  // ids are not reused
}

TEST_F(HostEventsTest, KillAllTimersStopsEveryTimer) {
  CComPtr<ITarvexCommand> spHub;
  ASSERT_EQ(GetCommuInst(&spHub, 0), S_OK);
  CComPtr<ITarvexTimer> spTimer = CreateTimer(spHub);
  // The probe runs on a second timer object with its own sink, so the first sink's whole event
  // count can be required to stand still.
  CComPtr<ITarvexTimer> spOther = CreateTimer(spHub);
  CComPtr<CRecordingSink> spSink(new CRecordingSink());
  CComPtr<CRecordingSink> spOtherSink(new CRecordingSink());
  ASSERT_NE(Advise(spTimer, DIID__ITarvexTimerEvents, spSink), 0u);
  ASSERT_NE(Advise(spOther, DIID__ITarvexTimerEvents, spOtherSink), 0u);
  LONG lA = 0;
  LONG lB = 0;
  LONG lProbe = 0;
  ASSERT_EQ(spTimer->SetTimer(10, &lA), S_OK);
  ASSERT_EQ(spTimer->SetTimer(15, &lB), S_OK);
  ASSERT_TRUE(Platform::RunMessagesUntil(
      [&] { return TicksOf(*spSink, lA) >= 1 && TicksOf(*spSink, lB) >= 1; }, kWaitMs));
  EXPECT_EQ(spTimer->KillAllTimers(), S_OK);
  const std::size_t nTicks = spSink->events.size();
  // Started after the kill. Two ticks at 40 take about 80, well past the next tick of both the 10
  // and the 15 timer.
  ASSERT_EQ(spOther->SetTimer(40, &lProbe), S_OK);
  ASSERT_TRUE(
      Platform::RunMessagesUntil([&] { return TicksOf(*spOtherSink, lProbe) >= 2; }, kWaitMs));
  EXPECT_EQ(spSink->events.size(), nTicks);
  EXPECT_EQ(spTimer->KillTimer(lA), S_FALSE);
}

TEST_F(HostEventsTest, SinkMayReleaseTheTimerFromItsTick) {
  CComPtr<ITarvexCommand> spHub;
  ASSERT_EQ(GetCommuInst(&spHub, 0), S_OK);
  CComPtr<ITarvexTimer> spTimer = CreateTimer(spHub);
  CComPtr<CRecordingSink> spSink(new CRecordingSink());
  DWORD dwCookie = Advise(spTimer, DIID__ITarvexTimerEvents, spSink);
  ASSERT_NE(dwCookie, 0u);
  LONG lId = 0;
  ASSERT_EQ(spTimer->SetTimer(10, &lId), S_OK);
  // The order matters: stopping and disconnecting need the pointer, so it is cleared last. The
  // object must stay valid until its tick has returned, although the test no longer holds it.
  spSink->onInvoke = [&](const HostTest::SFiredEvent&) {
    if (!spTimer) return;
    spTimer->KillAllTimers();
    Unadvise(spTimer, DIID__ITarvexTimerEvents, dwCookie);
    spTimer = nullptr;  // the last reference goes inside the tick
  };
  ASSERT_TRUE(Platform::RunMessagesUntil([&] { return !spTimer; }, kWaitMs));
  // Handles whatever is still queued, so that a tick left over from the released timer would be
  // recorded and break the count of 1.
  Platform::RunMessagesUntilIdle();
  EXPECT_EQ(spSink->events.size(), 1u);
}

TEST_F(HostEventsTest, TimersBelongToTheCreatingThread) {
  CComPtr<ITarvexCommand> spHub;
  ASSERT_EQ(GetCommuInst(&spHub, 0), S_OK);
  CComPtr<ITarvexTimer> spTimer = CreateTimer(spHub);
  // Both start with values the call must not leave: S_OK has to become E_FAIL, and -1 has to
  // become 0.
  HRESULT hr = S_OK;
  LONG lId = -1;
  Platform::CNativeThread thread;
  ASSERT_TRUE(thread.Start([&] { hr = spTimer->SetTimer(10, &lId); }));
  // The thread writes hr and lId by reference, so they may be read only after it has ended.
  ASSERT_TRUE(thread.Join(kWaitMs));
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(lId, 0);
  EXPECT_EQ(spTimer->SetTimer(10, nullptr), E_POINTER);
}

TEST_F(HostEventsTest, HubRaisesCommandsToAdvisedSinksInDeclarationOrder) {
  CComPtr<ITarvexCommand> spHub;
  ASSERT_EQ(GetCommuInst(&spHub, 0), S_OK);
  CComPtr<ITarvexCommand> spSame;
  ASSERT_EQ(GetCommuInst(&spSame, 0), S_OK);
  // A second request returns the same object instead of a new one, so sinks connected through
  // either pointer hear the same commands.
  EXPECT_EQ(spSame.Get(), spHub.Get());  // one hub while anyone holds it

  CComPtr<CRecordingSink> spSink(new CRecordingSink());
  const DWORD dwCookie = Advise(spHub, DIID__ITarvexCommandEvents, spSink);
  ASSERT_NE(dwCookie, 0u);
  // The arguments are picked to reveal a wrong type: 0x80000001 has its top bit set and must
  // arrive unsigned, while -5 must keep its sign.
  EXPECT_TRUE(Host::RaiseHubCommand(OLESTR("upload"), 3, 0x80000001u, -5, 9));
  EXPECT_TRUE(Host::RaiseHubQuery(OLESTR("query"), 2, 1, 77));
  CComPtr<CRecordingSink> spObject(new CRecordingSink());
  EXPECT_TRUE(Host::RaiseHubObjectEvent(DISPID_TARVEXCMD_OBJECT2, spObject));
  // The id must be one of an event that carries an object. The command id is refused and nothing
  // is fired for it.
  EXPECT_FALSE(Host::RaiseHubObjectEvent(DISPID_TARVEXCMD_COMMAND, spObject));
  // Starts online so that the call below is a real change. It both fires the event and updates the
  // state that GetOnLine() returns.
  Host::CHostConfig::Instance().SetOnline(true);
  EXPECT_TRUE(Host::RaiseNetConnectionChanged(false));
  EXPECT_FALSE(GetOnLine());

  // Five raises were made and one was refused, which leaves four events in the order of the calls.
  ASSERT_EQ(spSink->events.size(), 4u);
  const HostTest::SFiredEvent& command = spSink->events[0];
  EXPECT_EQ(command.dispid, DISPID_TARVEXCMD_COMMAND);
  // IDispatch::Invoke receives arguments last first; the recorded list is in declaration order, so
  // the text is at index 0 and the last number at index 4.
  ASSERT_EQ(command.args.size(), 5u);
  EXPECT_EQ(BstrText(command.args[0]), OLESTR("upload"));
  EXPECT_EQ(command.args[1].vt, VT_I2);
  EXPECT_EQ(command.args[1].iVal, 3);
  EXPECT_EQ(command.args[2].vt, VT_UI4);
  EXPECT_EQ(command.args[2].ulVal, 0x80000001u);
  EXPECT_EQ(command.args[3].lVal, -5);
  EXPECT_EQ(command.args[4].lVal, 9);
  EXPECT_EQ(spSink->events[1].dispid, DISPID_TARVEXCMD_QUERY);
  ASSERT_EQ(spSink->events[1].args.size(), 4u);
  EXPECT_EQ(spSink->events[1].args[3].lVal, 77);
  EXPECT_EQ(spSink->events[2].dispid, DISPID_TARVEXCMD_OBJECT2);
  ASSERT_EQ(spSink->events[2].args[0].vt, VT_DISPATCH);
  // Compares object identity, because two interface pointers to one COM object need not be equal.
  EXPECT_TRUE(ComSameObject(spSink->events[2].args[0].pdispVal, spObject));
  EXPECT_EQ(spSink->events[3].dispid, DISPID_TARVEXCMD_NETCONNECTION);
  EXPECT_EQ(spSink->events[3].args[0].vt, VT_BOOL);
  EXPECT_EQ(spSink->events[3].args[0].boolVal, VARIANT_FALSE);
  ASSERT_EQ(Unadvise(spHub, DIID__ITarvexCommandEvents, dwCookie), S_OK);
}

TEST_F(HostEventsTest, HubRegistersOnlyAdvisedConnections) {
  CComPtr<ITarvexCommand> spHub;
  ASSERT_EQ(GetCommuInst(&spHub, 0), S_OK);
  CComPtr<CRecordingSink> spSink(new CRecordingSink());
  const DWORD dwCookie = Advise(spHub, DIID__ITarvexCommandEvents, spSink);
  ASSERT_NE(dwCookie, 0u);
  // Starts at 5 so that the 0 below shows that a refused registration clears the output.
  DWORD dwRegistration = 5;
  EXPECT_EQ(spHub->RegisterEventSink(dwCookie + 1, &dwRegistration), E_INVALIDARG);
  EXPECT_EQ(dwRegistration, 0u);
  // Registration builds on a live connection: it takes the cookie from Advise and returns a number
  // of its own, which is the one UnregisterEventSink expects.
  ASSERT_EQ(spHub->RegisterEventSink(dwCookie, &dwRegistration), S_OK);
  EXPECT_GT(dwRegistration, 0u);
  EXPECT_EQ(Host::HubRegisteredSinkCount(), 1);
  // An unknown number is refused without touching the existing registration, which the next call
  // can still remove. After that the number is used up.
  EXPECT_EQ(spHub->UnregisterEventSink(dwRegistration + 1), E_INVALIDARG);
  EXPECT_EQ(spHub->UnregisterEventSink(dwRegistration), S_OK);
  EXPECT_EQ(spHub->UnregisterEventSink(dwRegistration), E_INVALIDARG);
  EXPECT_EQ(Host::HubRegisteredSinkCount(), 0);
  Unadvise(spHub, DIID__ITarvexCommandEvents, dwCookie);
}

TEST_F(HostEventsTest, MissingHubAndNoLiveHub) {
  {
    // Hubs cannot be obtained while this object lives. The inner block ends that state before the
    // checks that follow.
    Host::CScopedNoCommandHub missing;
    CComPtr<ITarvexCommand> spHub;
    EXPECT_EQ(GetCommuInst(&spHub, 0), E_FAIL);
    EXPECT_FALSE(spHub);
  }
  // Nobody holds a hub: there is nothing to raise commands on.
  EXPECT_FALSE(Host::RaiseHubCommand(OLESTR("x"), 1, 0, 0, 0));
  EXPECT_EQ(GetCommuInst(nullptr, 0), E_POINTER);
}

}  // namespace
