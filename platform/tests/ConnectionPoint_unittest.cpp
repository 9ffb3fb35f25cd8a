/*
 * Tests how an event source delivers calls to its connected sinks and how sinks unpack them. The
 * source keeps sinks in numbered slots, and Fire walks the slots, giving each connected sink an
 * Invoke call with the arguments as variants. The fixture owns one source and one log; recording
 * sinks write to that log in delivery order and may change connections or release the source in
 * mid-call. The later tests use sinks built on a sink map, which converts the arguments, calls
 * typed handlers and disconnects the sink when it is destroyed.
 */
#include "platform/ConnectionPoint.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ComBstr.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/ComVariant.h"
#include "platform/DispEventSink.h"

namespace {

// The addresses of these ids are used as template arguments, so they must be objects with static
// storage and not temporaries.
inline constexpr IID kDiidTestEvents = TvxGuidFromString("{3A9C1E20-5B7D-4F60-8A11-C2D3E4F50601}");
inline constexpr IID kDiidOtherEvents = TvxGuidFromString("{3A9C1E20-5B7D-4F60-8A11-C2D3E4F50602}");

// An event source with one connection point.
class CSource : public CComObjectRootEx<CComSingleThreadModel>,
                public IConnectionPointContainerImpl<CSource>,
                public IConnectionPointImpl<CSource, &kDiidTestEvents> {
 public:
  BEGIN_COM_MAP(CSource)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  BEGIN_CONNECTION_POINT_MAP(CSource)
  CONNECTION_POINT_ENTRY(kDiidTestEvents)
  END_CONNECTION_POINT_MAP()

  void FinalRelease() {
    // Runs when the last reference goes. The flag belongs to the test and must outlive the source;
    // tests that do not watch for destruction leave the pointer null.
    if (m_pbDestroyed != nullptr) *m_pbDestroyed = true;
  }

  // Adds no reference: the fixture uses the pointer without releasing it, and the source is still
  // destroyed once its last holder lets go.
  IConnectionPoint* Point() { return GetConnectionPoint(); }
  bool* m_pbDestroyed = nullptr;
};

// One recorded event: dispid and the arguments in declaration order.
struct Event {
  int nSink;
  DISPID dispid;
  // Copies, so the log stays readable after the source has discarded the arguments of the call.
  std::vector<CComVariant> args;
};

// A sink that records every call and may act during it.
class CRecordingSink : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
 public:
  BEGIN_COM_MAP(CRecordingSink)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
    *pctinfo = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID dispid, REFIID, LCID, WORD wFlags, DISPPARAMS* pParams, VARIANT*,
                      EXCEPINFO*, UINT*) override {
    EXPECT_EQ(wFlags, DISPATCH_METHOD);
    Event e{m_nId, dispid, {}};
    // rgvarg holds the arguments last first, so the walk starts at the end and reads index i - 1.
    // Testing i > 0 also ends the loop for a call without arguments, where an unsigned index could
    // not drop below zero.
    for (UINT i = pParams->cArgs; i > 0; --i) e.args.emplace_back(pParams->rgvarg[i - 1]);
    m_pLog->push_back(std::move(e));
    // The event is logged before the handler runs, so an event raised inside the handler appears
    // after the one that caused it.
    if (m_onEvent) m_onEvent();
    ++m_nHandled;  // touches the sink after its handler, as real handlers do
    return m_hrResult;
  }

  int m_nId = 0;
  int m_nHandled = 0;
  HRESULT m_hrResult = E_FAIL;  // Fire ignores it; FireForResult answers the last one
  // Borrowed from the fixture and written through without a check, so MakeSink sets it before the
  // sink can be advised.
  std::vector<Event>* m_pLog = nullptr;
  std::function<void()> m_onEvent;
};

// An object with no IDispatch, which cannot be a sink.
class CNoDispatch : public CComObjectRootEx<CComSingleThreadModel>, public IClassFactory {
 public:
  BEGIN_COM_MAP(CNoDispatch)
  COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()
  STDMETHODIMP CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
  STDMETHODIMP LockServer(BOOL) override { return E_NOTIMPL; }
};

class ConnectionPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CComObject<CSource>::CreateInstance(m_spSourceUnk), S_OK);
    // The downcast from the container interface is valid only because SetUp has just created this
    // object and knows its concrete type.
    m_pSource = static_cast<CComObject<CSource>*>(
        static_cast<IConnectionPointContainer*>(m_spSourceUnk.Get()));
  }

  // A new sink, owned by the returned pointer.
  CComPtr<IDispatch> MakeSink(int nId, CRecordingSink** ppRaw = nullptr) {
    CComObject<CRecordingSink>* p = nullptr;
    EXPECT_EQ(CComObject<CRecordingSink>::CreateInstance(&p), S_OK);
    p->m_nId = nId;
    p->m_pLog = &m_log;
    if (ppRaw != nullptr) *ppRaw = p;
    // CreateInstance leaves the new object without a counted reference, so this CComPtr takes the
    // first one. Once the caller drops it, an advised sink lives on through its connection alone.
    // ppRaw gives access to the sink's fields but keeps nothing alive.
    return CComPtr<IDispatch>(p);
  }
  DWORD Advise(IUnknown* pSink) {
    // Zero is no valid cookie, so after a failed Advise the returned value is one that Unadvise
    // refuses.
    DWORD dwCookie = 0;
    EXPECT_EQ(m_pSource->Point()->Advise(pSink, &dwCookie), S_OK);
    return dwCookie;
  }
  std::vector<int> SinkOrder() const {
    std::vector<int> order;
    for (const Event& e : m_log) order.push_back(e.nSink);
    return order;
  }

  CComPtr<IConnectionPointContainer> m_spSourceUnk;
  // Owns nothing. It is usable only while some reference to the source remains, which matters in
  // tests that clear m_spSourceUnk.
  CComObject<CSource>* m_pSource = nullptr;
  std::vector<Event> m_log;
};

TEST_F(ConnectionPointTest, CookiesNameSlotsThatAreNeverReused) {
  CComPtr<IDispatch> sinks[4] = {MakeSink(1), MakeSink(2), MakeSink(3), MakeSink(4)};
  EXPECT_EQ(Advise(sinks[0]), 1u);
  EXPECT_EQ(Advise(sinks[1]), 2u);
  EXPECT_EQ(Advise(sinks[2]), 3u);
  IConnectionPoint* pPoint = m_pSource->Point();
  EXPECT_EQ(pPoint->Unadvise(2), S_OK);
  // Cookie n names slot n - 1, so cookie 2 is index 1.
  EXPECT_FALSE(m_pSource->GetSinks()[1]) << "the slot is emptied";
  EXPECT_EQ(m_pSource->GetSinks().size(), 3u) << "and kept";
  // The fourth sink gets a new slot although slot 2 is empty. Reusing it would let a stale cookie
  // 2 disconnect a sink its holder never advised.
  EXPECT_EQ(Advise(sinks[3]), 4u);
  // These are zero, a cookie already given up, the first number past the four slots, and one far
  // outside.
  for (DWORD stale : {0u, 2u, 5u, 99u}) {
    EXPECT_EQ(pPoint->Unadvise(stale), CONNECT_E_NOCONNECTION) << stale;
  }
  ASSERT_EQ(m_pSource->Fire(7), S_OK);
  EXPECT_EQ(SinkOrder(), (std::vector<int>{1, 3, 4}));
}  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks): the sinks' CComPtrs release them

TEST_F(ConnectionPointTest, AdviseRefusesMissingAndUnfitSinks) {
  IConnectionPoint* pPoint = m_pSource->Point();
  // The filler 77 shows that a refusal also resets the caller's cookie to 0, so an old value
  // cannot pass for a new connection.
  DWORD dwCookie = 77;
  EXPECT_EQ(pPoint->Advise(nullptr, &dwCookie), E_POINTER);
  EXPECT_EQ(dwCookie, 0u);
  CComPtr<IClassFactory> spNoDispatch;
  ASSERT_EQ(CComObject<CNoDispatch>::CreateInstance(spNoDispatch), S_OK);
  dwCookie = 77;
  EXPECT_EQ(pPoint->Advise(spNoDispatch, &dwCookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(dwCookie, 0u);
  EXPECT_EQ(pPoint->Advise(MakeSink(1), nullptr), E_POINTER);
  // No refused sink may stay behind. That includes the call without a cookie pointer, whose caller
  // could never disconnect again.
  EXPECT_TRUE(m_pSource->GetSinks().empty());
  // The non-null start value proves that the call itself clears the out pointer. The address is
  // never dereferenced.
  IEnumConnections* pEnum = reinterpret_cast<IEnumConnections*>(0x1);
  EXPECT_EQ(pPoint->EnumConnections(&pEnum), E_NOTIMPL);
  EXPECT_EQ(pEnum, nullptr);
}

TEST_F(ConnectionPointTest, ContainerFindsItsPointsOnly) {
  CComPtr<IConnectionPoint> spPoint;
  ASSERT_EQ(m_spSourceUnk->FindConnectionPoint(kDiidTestEvents, spPoint.Receive()), S_OK);
  EXPECT_EQ(spPoint.Get(), m_pSource->Point());
  IID iid{};
  EXPECT_EQ(spPoint->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, kDiidTestEvents);
  CComPtr<IConnectionPointContainer> spBack;
  ASSERT_EQ(spPoint->GetConnectionPointContainer(spBack.Receive()), S_OK);
  EXPECT_TRUE(ComSameObject(spBack, m_spSourceUnk));
  EXPECT_TRUE(ComQuery<IConnectionPoint>(spPoint));
  EXPECT_FALSE(ComQuery<IDispatch>(spPoint));

  IConnectionPoint* pOther = reinterpret_cast<IConnectionPoint*>(0x1);
  EXPECT_EQ(m_spSourceUnk->FindConnectionPoint(kDiidOtherEvents, &pOther), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(pOther, nullptr);
  IEnumConnectionPoints* pEnum = reinterpret_cast<IEnumConnectionPoints*>(0x1);
  EXPECT_EQ(m_spSourceUnk->EnumConnectionPoints(&pEnum), E_NOTIMPL);
  EXPECT_EQ(pEnum, nullptr);
}

TEST_F(ConnectionPointTest, FireForResultAnswersTheLastSinksResult) {
  // No sink is connected yet, so there is no answer to pass on and the result is S_OK.
  EXPECT_EQ(m_pSource->FireForResult(3), S_OK);
  CRecordingSink* pRaw[3] = {};
  CComPtr<IDispatch> sinks[3] = {MakeSink(1, &pRaw[0]), MakeSink(2, &pRaw[1]),
                                 MakeSink(3, &pRaw[2])};
  // The failure in the middle shows that an error neither stops the walk nor hides a later answer:
  // all three give S_FALSE, and without the third sink the result is E_FAIL.
  const HRESULT kResults[3] = {S_OK, E_FAIL, S_FALSE};
  DWORD dwCookies[3] = {};
  for (int i = 0; i < 3; ++i) {
    pRaw[i]->m_hrResult = kResults[i];
    dwCookies[i] = Advise(sinks[i]);
  }
  EXPECT_EQ(m_pSource->FireForResult(3), S_FALSE);
  EXPECT_EQ(m_pSource->Fire(3), S_OK);
  ASSERT_EQ(m_pSource->Point()->Unadvise(dwCookies[2]), S_OK);
  EXPECT_EQ(m_pSource->FireForResult(3), E_FAIL);
  EXPECT_EQ(SinkOrder(), (std::vector<int>{1, 2, 3, 1, 2, 3, 1, 2}));
}  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks): the sinks' CComPtrs release them

TEST_F(ConnectionPointTest, PointReferencesCountOnTheSource) {
  bool bDestroyed = false;
  m_pSource->m_pbDestroyed = &bDestroyed;
  CComPtr<IConnectionPoint> spPoint;
  ASSERT_EQ(m_spSourceUnk->FindConnectionPoint(kDiidTestEvents, spPoint.Receive()), S_OK);
  // From here the source lives only through spPoint, because a reference on the point counts on
  // the object that contains it.
  m_spSourceUnk = nullptr;
  EXPECT_FALSE(bDestroyed) << "the point keeps its container alive";
  spPoint = nullptr;
  EXPECT_TRUE(bDestroyed);
}

TEST_F(ConnectionPointTest, FireReachesSinksInOrderWithDeclaredArguments) {
  CComPtr<IDispatch> sinks[3] = {MakeSink(1), MakeSink(2), MakeSink(3)};
  for (auto& s : sinks) Advise(s);
  // The NUL in the middle tells a copy by length from a copy up to the terminator: the first has
  // length 3, the second would have length 1.
  CComBSTR text(OLESTR("a\0b"), 3);
  ASSERT_EQ(m_pSource->Fire(2, LONG{-5}, text.Get(), LONGLONG{1} << 40, OLESTR("msg"), true), S_OK);
  ASSERT_EQ(SinkOrder(), (std::vector<int>{1, 2, 3}));
  for (const Event& e : m_log) {
    EXPECT_EQ(e.dispid, 2);
    ASSERT_EQ(e.args.size(), 5u);
    EXPECT_EQ(e.args[0].vt, VT_I4);
    EXPECT_EQ(e.args[0].lVal, -5);
    EXPECT_EQ(e.args[1].vt, VT_BSTR);
    EXPECT_EQ(SysStringLen(e.args[1].bstrVal), 3u) << "a BSTR is copied whole";
    EXPECT_EQ(e.args[2].vt, VT_I8);
    EXPECT_EQ(e.args[2].llVal, LONGLONG{1} << 40);
    EXPECT_EQ(e.args[3].vt, VT_BSTR);
    EXPECT_EQ(CComBSTR(e.args[3].bstrVal).Str(), OLESTR("msg"));
    EXPECT_EQ(e.args[4].vt, VT_BOOL);
    EXPECT_EQ(e.args[4].boolVal, VARIANT_TRUE);
  }
}  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks): the sinks' CComPtrs release them

TEST_F(ConnectionPointTest, SinkUnadvisingItselfDuringFireIsSafe) {
  CRecordingSink* pFirst = nullptr;
  CComPtr<IDispatch> spFirst = MakeSink(1, &pFirst);
  CComPtr<IDispatch> spSecond = MakeSink(2);
  const DWORD dwFirst = Advise(spFirst);
  Advise(spSecond);
  IConnectionPoint* pPoint = m_pSource->Point();
  // Unadvising drops the last reference while Invoke is still running, and Invoke then increments
  // m_nHandled. Fire therefore has to hold a reference of its own for the length of the call, or
  // that write would hit freed memory.
  pFirst->m_onEvent = [pPoint, dwFirst] { EXPECT_EQ(pPoint->Unadvise(dwFirst), S_OK); };
  spFirst = nullptr;  // the connection holds the only reference: unadvising ends the sink

  m_pSource->Fire(1, LONG{1});
  EXPECT_EQ(SinkOrder(), (std::vector<int>{1, 2})) << "the others still hear the event";
  m_pSource->Fire(1, LONG{2});
  EXPECT_EQ(SinkOrder(), (std::vector<int>{1, 2, 2}));
}

TEST_F(ConnectionPointTest, SinkUnadvisedByAnEarlierSinkMissesTheEvent) {
  CRecordingSink* pFirst = nullptr;
  CComPtr<IDispatch> spFirst = MakeSink(1, &pFirst);
  Advise(spFirst);
  // The temporary CComPtr ends with this statement, so from then on the connection alone keeps the
  // sink alive.
  const DWORD dwSecond = Advise(MakeSink(2));
  Advise(MakeSink(3));
  IConnectionPoint* pPoint = m_pSource->Point();
  // Slot 2 is filled when the event starts and empty when the walk gets there. Fire must therefore
  // look at a slot when it reaches it, not work from a list of sinks taken beforehand.
  pFirst->m_onEvent = [pPoint, dwSecond] { pPoint->Unadvise(dwSecond); };
  m_pSource->Fire(1);
  EXPECT_EQ(SinkOrder(), (std::vector<int>{1, 3}));
}

TEST_F(ConnectionPointTest, SinkAdvisedDuringFireHearsOnlyLaterEvents) {
  CRecordingSink* pFirst = nullptr;
  CComPtr<IDispatch> spFirst = MakeSink(1, &pFirst);
  Advise(spFirst);
  CComPtr<IDispatch> spLate = MakeSink(9);
  IConnectionPoint* pPoint = m_pSource->Point();
  int nAdvised = 0;
  pFirst->m_onEvent = [&] {
    // Each event adds one sink; without the snapshot this would never end.
    DWORD dwCookie = 0;
    EXPECT_EQ(pPoint->Advise(spLate, &dwCookie), S_OK);
    ++nAdvised;
  };
  m_pSource->Fire(1);
  EXPECT_EQ(SinkOrder(), (std::vector<int>{1}));
  // Without a handler the second event adds no further sink, so nAdvised stays at 1 and spLate is
  // heard once, after sink 1.
  pFirst->m_onEvent = nullptr;
  m_pSource->Fire(1);
  EXPECT_EQ(SinkOrder(), (std::vector<int>{1, 1, 9}));
  EXPECT_EQ(nAdvised, 1);
}

TEST_F(ConnectionPointTest, SinkMayCallBackAndReleaseTheSource) {
  bool bDestroyed = false;
  m_pSource->m_pbDestroyed = &bDestroyed;
  CRecordingSink* pFirst = nullptr;
  CComPtr<IDispatch> spFirst = MakeSink(1, &pFirst);
  Advise(spFirst);
  Advise(MakeSink(2));

  // The first sink raises a nested event, then drops the last reference to the source.
  CComPtr<IConnectionPointContainer> spHeldBySink = m_spSourceUnk;
  // spHeldBySink now has the only reference, and the first sink's handler clears it in the middle
  // of the firing.
  m_spSourceUnk = nullptr;
  CComObject<CSource>* pSource = m_pSource;
  int nDepth = 0;
  pFirst->m_onEvent = [&] {
    // The nested event enters this handler again at depth 2. Acting only at depth 1 keeps it from
    // firing without end.
    if (++nDepth == 1) {
      pSource->Fire(5);
      spHeldBySink = nullptr;
      EXPECT_FALSE(bDestroyed) << "the firing source stays alive";
    }
  };
  pSource->Fire(4);
  EXPECT_TRUE(bDestroyed) << "and goes when the firing ends";
  std::vector<std::pair<int, DISPID>> seen;
  for (const Event& e : m_log) seen.emplace_back(e.nSink, e.dispid);
  // Event 4 reaches sink 1, which raises event 5. That one runs through both sinks before the
  // handler returns, and only then does sink 2 hear event 4, although the last outside reference
  // to the source is gone by that time.
  EXPECT_EQ(seen, (std::vector<std::pair<int, DISPID>>{{1, 4}, {1, 5}, {2, 5}, {2, 4}}));
}

// --- Event sinks -------------------------------------------------------------------------

struct Handled {
  // Names the handler that filled the record. Fields that handler does not set stay zero or empty.
  std::string what;
  LONGLONG a = 0;
  LONGLONG b = 0;
  LONGLONG c = 0;
  LONGLONG d = 0;
  Platform::WString text1;
  Platform::WString text2;
};

class CTestEvents : public IDispEventSimpleImpl<1, CTestEvents, &kDiidTestEvents> {
 public:
  // Each entry ties a dispid to a handler and lists the types its arguments are converted to
  // before the call. The list must agree with the handler's parameters in number, order and type.
  BEGIN_SINK_MAP(CTestEvents)
  SINK_ENTRY_INFO(1, OnUploadEvent, VT_I4, VT_I4, VT_I8, VT_I8)
  SINK_ENTRY_INFO(2, OnUploadError, VT_I4, VT_BSTR, VT_BSTR)
  SINK_ENTRY_INFO(6, OnFlag, VT_BOOL)
  END_SINK_MAP()

  virtual void STDMETHODCALLTYPE OnUploadEvent(LONG nTask, LONG nEvent, LONGLONG llParam1,
                                               LONGLONG llParam2) {
    Handled h;
    h.what = "event";
    h.a = nTask;
    h.b = nEvent;
    h.c = llParam1;
    h.d = llParam2;
    m_handled.push_back(h);
  }
  virtual void STDMETHODCALLTYPE OnUploadError(LONG nTask, BSTR bstrCode, BSTR bstrMessage) {
    Handled h;
    h.what = "error";
    h.a = nTask;
    // The strings belong to the caller, so their text is copied before the handler returns.
    h.text1 = CComBSTR(bstrCode).Str();
    h.text2 = CComBSTR(bstrMessage).Str();
    m_handled.push_back(h);
  }
  virtual void STDMETHODCALLTYPE OnFlag(VARIANT_BOOL bFlag) {
    Handled h;
    h.what = "flag";
    h.a = bFlag;
    m_handled.push_back(h);
  }

  std::vector<Handled> m_handled;
};

// A second sink class whose handler a derived class overrides, as an owner of several sinks does.
class CTimerEvents : public IDispEventSimpleImpl<1, CTimerEvents, &kDiidOtherEvents> {
 public:
  BEGIN_SINK_MAP(CTimerEvents)
  SINK_ENTRY_INFO(1, OnTimer, VT_I4)
  END_SINK_MAP()
  virtual void STDMETHODCALLTYPE OnTimer(LONG /*nTimerId*/) {}
};

// Both bases bring a DispEventAdvise, so a call must name the base or go through a reference to
// one of them; the plain name would be ambiguous.
class COwner : public CTestEvents, public CTimerEvents {
 public:
  void STDMETHODCALLTYPE OnTimer(LONG nTimerId) override { m_timers.push_back(nTimerId); }
  std::vector<LONG> m_timers;
};

// A handler inherited from a base that does not start the sink object.
struct CPadding {
  virtual ~CPadding() = default;
  LONGLONG m_llPad = 0;
};
struct CHandlerBase {
  virtual ~CHandlerBase() = default;
  virtual void STDMETHODCALLTYPE OnTimer(LONG nTimerId) { m_seen.push_back(nTimerId); }
  std::vector<LONG> m_seen;
};
// CPadding comes first, so CHandlerBase sits at an offset inside the object. The map has to adjust
// the object pointer before calling OnTimer, or the handler would take other members for m_seen.
class CInheritingSink : public CPadding,
                        public CHandlerBase,
                        public IDispEventSimpleImpl<1, CInheritingSink, &kDiidTestEvents> {
 public:
  BEGIN_SINK_MAP(CInheritingSink)
  SINK_ENTRY_INFO(1, OnTimer, VT_I4)
  END_SINK_MAP()
};

TEST_F(ConnectionPointTest, SinkMapReachesInheritedHandlers) {
  CInheritingSink sink;
  ASSERT_EQ(sink.DispEventAdvise(m_spSourceUnk), S_OK);
  m_pSource->Fire(1, LONG{31});
  EXPECT_EQ(sink.m_seen, (std::vector<LONG>{31}));
}

TEST_F(ConnectionPointTest, SinkMapCallsHandlersWithConvertedArguments) {
  CTestEvents events;
  ASSERT_EQ(events.DispEventAdvise(m_spSourceUnk), S_OK);
  EXPECT_EQ(events.GetEventCookie(), 1u);
  EXPECT_TRUE(events.IsAdvised());

  m_pSource->Fire(1, LONG{3}, LONG{6}, LONGLONG{1} << 33, LONGLONG{-1});
  m_pSource->Fire(1, OLESTR("4"), SHORT{101}, LONG{7},
                  OLESTR("8"));  // converted to the listed types
  m_pSource->Fire(2, LONG{3}, OLESTR("1.100003"), LONG{42});
  m_pSource->Fire(6, LONG{1});
  m_pSource->Fire(99, LONG{1});  // not in the map: ignored
  m_pSource->Fire(2, LONG{3});   // wrong count: the handler is not called

  // Six events were fired and two reach no handler: dispid 99 has no entry, and the last one
  // passes one argument where three are listed.
  ASSERT_EQ(events.m_handled.size(), 4u);
  const Handled& e1 = events.m_handled[0];
  EXPECT_EQ(e1.what, "event");
  EXPECT_EQ(e1.a, 3);
  EXPECT_EQ(e1.b, 6);
  EXPECT_EQ(e1.c, LONGLONG{1} << 33);
  EXPECT_EQ(e1.d, -1);
  const Handled& e2 = events.m_handled[1];
  EXPECT_EQ(e2.a, 4);
  EXPECT_EQ(e2.b, 101);
  EXPECT_EQ(e2.c, 7);
  EXPECT_EQ(e2.d, 8);
  const Handled& e3 = events.m_handled[2];
  EXPECT_EQ(e3.what, "error");
  EXPECT_EQ(e3.text1, OLESTR("1.100003"));
  EXPECT_EQ(e3.text2, OLESTR("42"));
  EXPECT_EQ(events.m_handled[3].what, "flag");
  // The LONG 1 was converted to VT_BOOL, where true is VARIANT_TRUE, that is -1 and not 1.
  EXPECT_EQ(events.m_handled[3].a, VARIANT_TRUE);

  // The sink answers the event interface and IDispatch, without counting references.
  IDispatch* pSink = events.GetSinkDispatch();
  void* pv = nullptr;
  EXPECT_EQ(pSink->QueryInterface(kDiidTestEvents, &pv), S_OK);
  EXPECT_EQ(pv, pSink);
  EXPECT_EQ(pSink->QueryInterface(kDiidOtherEvents, &pv), E_NOINTERFACE);
}

TEST_F(ConnectionPointTest, SinkUnadvisesExplicitlyAndOnDestruction) {
  {
    // The inner block ends the sink while the source is still alive, so its destructor has a
    // connection to undo.
    CTestEvents events;
    ASSERT_EQ(events.DispEventAdvise(m_spSourceUnk), S_OK);
    EXPECT_EQ(events.DispEventAdvise(m_spSourceUnk), E_UNEXPECTED) << "one connection per sink";
    ASSERT_EQ(events.DispEventUnadvise(), S_OK);
    EXPECT_EQ(events.GetEventCookie(), 0u);
    EXPECT_EQ(events.DispEventUnadvise(), S_FALSE);
    m_pSource->Fire(1, LONG{1}, LONG{1}, LONGLONG{1}, LONGLONG{1});
    EXPECT_TRUE(events.m_handled.empty());
    ASSERT_EQ(events.DispEventAdvise(m_spSourceUnk), S_OK);
    EXPECT_EQ(events.GetEventCookie(), 2u);
  }
  // Both connections left a slot behind: the first was emptied by DispEventUnadvise, the second by
  // the destructor.
  ASSERT_EQ(m_pSource->GetSinks().size(), 2u);
  EXPECT_FALSE(m_pSource->GetSinks()[1]) << "the destructor disconnected the sink";
  m_pSource->Fire(1, LONG{1}, LONG{1}, LONGLONG{1}, LONGLONG{1});  // reaches no dead sink
}

TEST_F(ConnectionPointTest, SinkAdviseReportsSourcesWithoutThePoint) {
  COwner owner;
  CTimerEvents& timer = owner;
  // Without an explicit id the sink asks for kDiidOtherEvents, its template argument, and this
  // source offers only kDiidTestEvents.
  EXPECT_EQ(timer.DispEventAdvise(m_spSourceUnk), CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(timer.IsAdvised());
  EXPECT_EQ(timer.DispEventAdvise(nullptr), E_POINTER);
  CComPtr<IClassFactory> spNoContainer;
  ASSERT_EQ(CComObject<CNoDispatch>::CreateInstance(spNoContainer), S_OK);
  EXPECT_EQ(timer.DispEventAdvise(spNoContainer), E_NOINTERFACE);
  // Advised to another interface id, the sink answers that id.
  ASSERT_EQ(timer.DispEventAdvise(m_spSourceUnk, &kDiidTestEvents), S_OK);
  m_pSource->Fire(1, LONG{12});
  EXPECT_EQ(owner.m_timers, (std::vector<LONG>{12}));
}

TEST_F(ConnectionPointTest, OwnerOfSeveralSinksReceivesOverriddenHandlers) {
  CComPtr<IConnectionPointContainer> spTimerSource;
  ASSERT_EQ(CComObject<CSource>::CreateInstance(spTimerSource), S_OK);
  auto* pTimerSource = static_cast<CComObject<CSource>*>(spTimerSource.Get());
  COwner owner;
  // Both sources fire dispid 1 of the same event interface, so only the base that was advised
  // decides whether OnTimer or OnUploadEvent runs.
  ASSERT_EQ(owner.CTimerEvents::DispEventAdvise(spTimerSource, &kDiidTestEvents), S_OK);
  ASSERT_EQ(owner.CTestEvents::DispEventAdvise(m_spSourceUnk), S_OK);
  pTimerSource->Fire(1, LONG{77});
  m_pSource->Fire(1, LONG{5}, LONG{0}, LONGLONG{0}, LONGLONG{0});
  EXPECT_EQ(owner.m_timers, (std::vector<LONG>{77}));
  ASSERT_EQ(owner.m_handled.size(), 1u);
  EXPECT_EQ(owner.m_handled[0].a, 5);
}

}  // namespace
