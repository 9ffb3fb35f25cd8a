// The host's event sources seen from the sink classes the component uses: table-driven sinks
// advised through IConnectionPointContainer, with the event parameter types they declare.
#include <gtest/gtest.h>

#include "host/Basalt.h"
#include "host/ComponentTable.h"
#include "host/Settings.h"
#include "host/TarvexCommand.h"
#include "host/tests/HostTestSupport.h"
#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/DispEventSink.h"
#include "platform/MessageLoop.h"

namespace {

using HostTest::CHostTest;

class CTimerSink : public IDispEventSimpleImpl<1, CTimerSink, &DIID__ITarvexTimerEvents> {
 public:
  // Dispid 1 leads to OnTimer with one VT_I4 argument, the timer id; ids are kept in order of
  // arrival.
  BEGIN_SINK_MAP(CTimerSink)
  SINK_ENTRY_INFO(1, OnTimer, VT_I4)
  END_SINK_MAP()
  virtual void STDMETHODCALLTYPE OnTimer(LONG lTimerId) { m_ticks.push_back(lTimerId); }
  std::vector<LONG> m_ticks;
};

class CCommandSink : public IDispEventSimpleImpl<1, CCommandSink, &DIID__ITarvexCommandEvents> {
 public:
  // The types after each handler follow its parameters in order, such as VT_I2 for SHORT and
  // VT_UI4 for ULONG. Change a handler's signature and its entry together.
  BEGIN_SINK_MAP(CCommandSink)
  SINK_ENTRY_INFO(4, OnCommand, VT_BSTR, VT_I2, VT_UI4, VT_I4, VT_I4)
  SINK_ENTRY_INFO(6, OnNetConnectionChanged, VT_BOOL)
  END_SINK_MAP()
  virtual void STDMETHODCALLTYPE OnCommand(BSTR bstrName, SHORT nId, ULONG ulFlags, LONG l1,
                                           LONG l2) {
    // Keeps a copy, because an incoming BSTR belongs to the caller and may be freed after the
    // event.
    m_strCommand = Platform::BstrString(bstrName);
    // Adding in 64 bits keeps the unsigned flags from wrapping or turning negative.
    m_nSum = nId + static_cast<LONGLONG>(ulFlags) + l1 + l2;
  }
  virtual void STDMETHODCALLTYPE OnNetConnectionChanged(VARIANT_BOOL bConnected) {
    m_connected.push_back(bConnected);
  }
  Platform::WString m_strCommand;
  LONGLONG m_nSum = 0;
  std::vector<VARIANT_BOOL> m_connected;
};

class CSettingSink : public IDispEventSimpleImpl<1, CSettingSink, &DIID__ITarvexSettingEvents> {
 public:
  BEGIN_SINK_MAP(CSettingSink)
  SINK_ENTRY_INFO(1, OnSettingChanged, VT_BSTR)
  END_SINK_MAP()
  virtual void STDMETHODCALLTYPE OnSettingChanged(BSTR bstrName) {
    m_names.push_back(Platform::BstrString(bstrName));
  }
  std::vector<Platform::WString> m_names;
};

class HostSinksTest : public CHostTest {};

TEST_F(HostSinksTest, TableDrivenSinksHearTimersCommandsAndSettings) {
  CComPtr<ITarvexCommand> spHub;
  ASSERT_EQ(GetCommuInst(&spHub, 0), S_OK);
  CComPtr<ITarvexTimer> spTimer;
  ASSERT_EQ(spHub->CreateTimer(&spTimer), S_OK);
  CComPtr<ITarvexSettings> spSettings;
  ASSERT_EQ(FileCoCreateInstance(Host::kKestrinModule, Host::CLSID_TarvexSettings, nullptr, 0x17,
                                 IidOf<ITarvexSettings>(), reinterpret_cast<void**>(&spSettings)),
            S_OK);

  CTimerSink timerSink;
  CCommandSink commandSink;
  CSettingSink settingSink;
  ASSERT_EQ(timerSink.DispEventAdvise(spTimer), S_OK);
  ASSERT_EQ(commandSink.DispEventAdvise(spHub), S_OK);
  ASSERT_EQ(settingSink.DispEventAdvise(spSettings), S_OK);
  DWORD dwRegistration = 0;
  // Passes the cookie that DispEventAdvise obtained, so the sink has to be advised before this
  // call. The returned registration is a separate number, needed for UnregisterEventSink.
  ASSERT_EQ(spHub->RegisterEventSink(commandSink.GetEventCookie(), &dwRegistration), S_OK);

  LONG lId = 0;
  ASSERT_EQ(spTimer->SetTimer(10, &lId), S_OK);
  // Ticks arrive while messages are being run, so the test pumps them here. Waiting for two shows
  // that the timer repeats.
  ASSERT_TRUE(Platform::RunMessagesUntil([&] { return timerSink.m_ticks.size() >= 2; }, 5000));
  EXPECT_EQ(timerSink.m_ticks[0], lId);
  EXPECT_EQ(spTimer->KillAllTimers(), S_OK);

  // The numbers occupy separate decimal places, 2 + 10 + 100 + 1000 = 1112, so a lost or doubled
  // argument changes the sum.
  EXPECT_TRUE(Host::RaiseHubCommand(OLESTR("open"), 2, 10, 100, 1000));
  EXPECT_TRUE(Host::RaiseNetConnectionChanged(true));
  // Checked without running messages in between: the sink has been called by the time the raise
  // functions return.
  EXPECT_EQ(commandSink.m_strCommand, OLESTR("open"));
  EXPECT_EQ(commandSink.m_nSum, 1112);
  // The sink is both advised and registered, yet hears the event once.
  ASSERT_EQ(commandSink.m_connected.size(), 1u);
  // VARIANT_TRUE is -1, so a plain 1 passed on from a C++ bool would fail here.
  EXPECT_EQ(commandSink.m_connected[0], VARIANT_TRUE);

  // The section event (dispid 2) is not in this map and is ignored.
  Host::ChangeSetting("Setup", "MaxUploadTaskNum", 3);
  ASSERT_EQ(settingSink.m_names.size(), 1u);
  EXPECT_EQ(settingSink.m_names[0], OLESTR("MaxUploadTaskNum"));

  // Undone in reverse: the registration refers to the advise cookie, so it ends before the sink is
  // unadvised.
  EXPECT_EQ(spHub->UnregisterEventSink(dwRegistration), S_OK);
  EXPECT_EQ(timerSink.DispEventUnadvise(), S_OK);
  EXPECT_EQ(commandSink.DispEventUnadvise(), S_OK);
  EXPECT_EQ(settingSink.DispEventUnadvise(), S_OK);
  // A different value from the earlier 3, so this is a real change that an advised sink could have
  // heard.
  Host::ChangeSetting("Setup", "MaxUploadTaskNum", 4);
  EXPECT_EQ(settingSink.m_names.size(), 1u);
}

}  // namespace
