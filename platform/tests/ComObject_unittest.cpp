/*
 * Exercises the COM object layer from creation to last release: plain objects, aggregation, poly
 * objects, class factories and singletons. The sample classes count their construction and release
 * hooks in static counters, and the tests read these next to the reference counts and the module
 * lock count. The fixture records the lock count before a test and expects the same value
 * afterwards, so a forgotten reference to a plain object shows up there. Tests that need a failing
 * or self-referencing construction set the static switches before they create the object.
 */
#include "platform/ComObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/ComPtr.h"

namespace {

struct IFoo : IUnknown {
  virtual LONG STDMETHODCALLTYPE Foo() = 0;

 protected:
  // Protected and not virtual, so deleting through an interface pointer does not compile; a client
  // can end its use only with Release.
  ~IFoo() = default;
};
struct IBar : IUnknown {
  virtual LONG STDMETHODCALLTYPE Bar() = 0;

 protected:
  ~IBar() = default;
};

}  // namespace

TVX_DECLARE_IID(IFoo, "{6C1D0A41-1F52-4C1B-9E0C-1A2B3C4D5E01}");
TVX_DECLARE_IID(IBar, "{6C1D0A41-1F52-4C1B-9E0C-1A2B3C4D5E02}");

namespace {

// No COM map in these tests lists this id, so a query for it has to fail.
constexpr IID kUnrelatedIid = TvxGuidFromString("{6C1D0A41-1F52-4C1B-9E0C-1A2B3C4D5E03}");

// Counts hook calls per class so tests can see construction and destruction.
struct HookCounts {
  int nConstructs = 0;
  int nReleases = 0;
  // The result FinalConstruct hands back; a test sets a failure code here before creating the
  // object.
  HRESULT hrConstruct = S_OK;
};

// Each set of template arguments is a class of its own with its own static members, so the aliases
// below do not share counters.
template <class Model, bool kAgg>
class CFooBarT : public CComObjectRootEx<Model>, public IFoo, public IBar {
 public:
  BEGIN_COM_MAP(CFooBarT)
  COM_INTERFACE_ENTRY(IFoo)
  COM_INTERFACE_ENTRY(IBar)
  END_COM_MAP()

  static constexpr bool _kAggregatable = kAgg;
  static inline HookCounts s_counts;

  HRESULT FinalConstruct() {
    ++s_counts.nConstructs;
    // The smart pointer releases at the end of this block, while construction is still running.
    // With a count that starts at 0, that release would go from 1 back to 0 and destroy the object
    // unless the creating code guards against it.
    if (s_bHandOutSelf) {
      // An object may hand itself out during construction without dying.
      CComPtr<IBar> spSelf;
      QueryInterface(IidOf<IBar>(), reinterpret_cast<void**>(spSelf.Receive()));
    }
    return s_counts.hrConstruct;
  }
  void FinalRelease() { ++s_counts.nReleases; }

  STDMETHODIMP_(LONG) Foo() override { return 1; }
  STDMETHODIMP_(LONG) Bar() override { return 2; }

  static inline bool s_bHandOutSelf = false;
};

using CFooBar = CFooBarT<CComSingleThreadModel, false>;
using CAggFooBar = CFooBarT<CComSingleThreadModel, true>;
using CSharedFooBar = CFooBarT<CComMultiThreadModel, false>;

class ComObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests compare against this starting value instead of 0, so locks held before the test do not
    // disturb them.
    m_nBaseLocks = ModuleLockCount();
    // Static counters outlive a test, so they must be cleared before the next one counts.
    CFooBar::s_counts = {};
    CAggFooBar::s_counts = {};
    CFooBar::s_bHandOutSelf = false;
  }
  // Runs after the locals of the test body are gone, so their smart pointers have already
  // released.
  void TearDown() override { EXPECT_EQ(ModuleLockCount(), m_nBaseLocks) << "an object leaked"; }

  LONG m_nBaseLocks = 0;
};

TEST_F(ComObjectTest, LastReleaseDestroysAndUnlocksModule) {
  CComObject<CFooBar>* p = nullptr;
  // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): released by hand below
  ASSERT_EQ(CComObject<CFooBar>::CreateInstance(&p), S_OK);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->InternalRefCount(), 0) << "ATL semantics: the creator takes the first reference";
  EXPECT_EQ(CFooBar::s_counts.nConstructs, 1);
  EXPECT_EQ(ModuleLockCount(), m_nBaseLocks + 1);
  EXPECT_EQ(ModuleCanUnloadNow(), S_FALSE);

  // The count goes 0, 1 here, 2 through QueryInterface, 1 after the IBar release and 0 after the
  // last one. Both interface paths share one count, which is why FinalRelease must not have run in
  // between.
  EXPECT_EQ(p->AddRef(), 1u);
  IBar* pBar = nullptr;
  ASSERT_EQ(p->QueryInterface(IidOf<IBar>(), reinterpret_cast<void**>(&pBar)), S_OK);
  EXPECT_EQ(pBar->Bar(), 2);
  EXPECT_EQ(pBar->Release(), 1u);
  EXPECT_EQ(CFooBar::s_counts.nReleases, 0);
  EXPECT_EQ(p->Release(), 0u);
  EXPECT_EQ(CFooBar::s_counts.nReleases, 1);
  EXPECT_EQ(ModuleLockCount(), m_nBaseLocks);
  // The module may unload only at a lock count of 0, so this can be expected only when nothing
  // else held a lock beforehand.
  if (m_nBaseLocks == 0) {
    EXPECT_EQ(ModuleCanUnloadNow(), S_OK);
  }
}

TEST_F(ComObjectTest, CreateIntoSmartPointerHoldsOneReference) {
  CComPtr<IBar> spBar;
  ASSERT_EQ(CComObject<CFooBar>::CreateInstance(spBar), S_OK);
  ASSERT_TRUE(spBar);
  // The smart pointer already owns reference one, so a further AddRef returns 2. The Release that
  // follows must undo it, or the object would outlive spBar.
  EXPECT_EQ(spBar->AddRef(), 2u);
  EXPECT_EQ(spBar->Release(), 1u);
  CComPtr<IUnknown> spUnrelated;
  EXPECT_EQ(CComObject<CFooBar>::CreateInstance(spUnrelated), S_OK);
  spBar = nullptr;
  spUnrelated = nullptr;
  EXPECT_EQ(CFooBar::s_counts.nReleases, 2);
}

TEST_F(ComObjectTest, QueryInterfaceFollowsTableAndKeepsIdentity) {
  CComPtr<IFoo> spFoo;
  ASSERT_EQ(CComObject<CFooBar>::CreateInstance(spFoo), S_OK);
  CComPtr<IBar> spBar = ComQuery<IBar>(spFoo);
  ASSERT_TRUE(spBar);
  CComPtr<IUnknown> spUnkFromFoo = ComQuery<IUnknown>(spFoo);
  CComPtr<IUnknown> spUnkFromBar = ComQuery<IUnknown>(spBar);
  // The class inherits IUnknown twice, through IFoo and through IBar, at different addresses. COM
  // identity demands that both routes return the same IUnknown pointer.
  EXPECT_EQ(spUnkFromFoo.Get(), spUnkFromBar.Get());
  EXPECT_EQ(static_cast<void*>(spUnkFromFoo.Get()), static_cast<void*>(spFoo.Get()))
      << "the first table entry is the identity";

  // The non-null start value proves that a failing query clears the output instead of leaving it
  // alone.
  void* pOut = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(spFoo->QueryInterface(kUnrelatedIid, &pOut), E_NOINTERFACE);
  EXPECT_EQ(pOut, nullptr);
  EXPECT_EQ(spFoo->QueryInterface(IidOf<IFoo>(), nullptr), E_POINTER);
}

TEST_F(ComObjectTest, FailedFinalConstructDestroysObject) {
  CFooBar::s_counts.hrConstruct = E_ACCESSDENIED;
  CComObject<CFooBar>* p = reinterpret_cast<CComObject<CFooBar>*>(0x1);
  EXPECT_EQ(CComObject<CFooBar>::CreateInstance(&p), E_ACCESSDENIED);
  EXPECT_EQ(p, nullptr);
  // FinalRelease runs even when FinalConstruct has failed, so a FinalRelease must cope with a
  // half-built object.
  EXPECT_EQ(CFooBar::s_counts.nReleases, 1);
  EXPECT_EQ(ModuleLockCount(), m_nBaseLocks);
}

TEST_F(ComObjectTest, FinalConstructMayHandOutItself) {
  CFooBar::s_bHandOutSelf = true;
  CComPtr<IFoo> spFoo;
  ASSERT_EQ(CComObject<CFooBar>::CreateInstance(spFoo), S_OK);
  EXPECT_EQ(CFooBar::s_counts.nReleases, 0);
  EXPECT_EQ(spFoo->Foo(), 1);
}

TEST_F(ComObjectTest, MultiThreadModelCountsConcurrentReferences) {
  CComPtr<IFoo> spFoo;
  ASSERT_EQ(CComObject<CSharedFooBar>::CreateInstance(spFoo), S_OK);
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    // The raw pointer stays valid because spFoo keeps its reference until after the joins. Four
    // threads make 8000 balanced pairs, so the count must be back at 1; a lost update would show
    // in the AddRef below.
    threads.emplace_back([p = spFoo.Get()] {
      for (int i = 0; i < 2000; ++i) {
        p->AddRef();
        p->Release();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(spFoo->AddRef(), 2u);
  EXPECT_EQ(spFoo->Release(), 1u);
}

// An outer object that aggregates CAggFooBar and forwards unknown interfaces to it.
class COuter final : public IUnknown {
 public:
  // The outer passes itself as the controlling unknown and asks for IUnknown, the one interface
  // that may be requested when aggregating. What comes back is the inner object's own unknown,
  // which the outer holds to reach the other interfaces.
  HRESULT Init() {
    return ComCreateInstance<CAggFooBar>(this, IidOf<IUnknown>(),
                                         reinterpret_cast<void**>(m_spInner.Receive()));
  }
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // The outer answers IUnknown itself and never forwards it, otherwise clients would see the
    // inner object's identity.
    if (IsEqualIID(iid, IidOf<IUnknown>())) {
      AddRef();
      *ppv = static_cast<IUnknown*>(this);
      return S_OK;
    }
    if (!m_spInner) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    // The reference for a returned interface lands on this outer, through the inner object's
    // delegation, so no AddRef is made here.
    return m_spInner->QueryInterface(iid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_nRef; }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because the member no longer exists after the delete.
    const ULONG n = --m_nRef;
    if (n == 0) delete this;
    return n;
  }
  ULONG RefCount() const { return m_nRef; }
  IUnknown* Inner() const { return m_spInner.Get(); }

 private:
  ~COuter() = default;
  // Starts at 1, so the code that calls new already owns a reference and must give it back with
  // Release. CComObject starts at 0 instead.
  ULONG m_nRef = 1;
  CComPtr<IUnknown> m_spInner;
};

TEST_F(ComObjectTest, AggregatedObjectDelegatesToOuter) {
  auto* pOuter = new COuter();
  // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): the last Release deletes it
  ASSERT_EQ(pOuter->Init(), S_OK);
  ASSERT_NE(pOuter->Inner(), nullptr);
  EXPECT_NE(static_cast<IUnknown*>(pOuter), pOuter->Inner());

  // The inner unknown answers IUnknown with itself.
  CComPtr<IUnknown> spInnerUnk;
  ASSERT_EQ(pOuter->Inner()->QueryInterface(IidOf<IUnknown>(),
                                            reinterpret_cast<void**>(spInnerUnk.Receive())),
            S_OK);
  EXPECT_EQ(spInnerUnk.Get(), pOuter->Inner());
  spInnerUnk = nullptr;

  // Interfaces of the inner object count on the outer and name the outer as their identity.
  const ULONG nBefore = pOuter->RefCount();
  CComPtr<IFoo> spFoo = ComQuery<IFoo>(pOuter);
  ASSERT_TRUE(spFoo);
  EXPECT_EQ(pOuter->RefCount(), nBefore + 1);
  EXPECT_EQ(spFoo->Foo(), 1);
  // The query enters through an inner interface yet has to end at the outer, whose QueryInterface
  // decides the identity.
  CComPtr<IUnknown> spIdentity = ComQuery<IUnknown>(spFoo);
  EXPECT_EQ(spIdentity.Get(), static_cast<IUnknown*>(pOuter));
  CComPtr<IBar> spBar = ComQuery<IBar>(spFoo);
  ASSERT_TRUE(spBar) << "QI on an inner interface goes through the outer";
  spIdentity = nullptr;
  spBar = nullptr;
  spFoo = nullptr;
  EXPECT_EQ(pOuter->RefCount(), nBefore);

  EXPECT_EQ(CAggFooBar::s_counts.nReleases, 0);
  // Gives back the reference from new, the count reaches 0, and destroying the outer's smart
  // pointer member releases the inner object.
  pOuter->Release();
  EXPECT_EQ(CAggFooBar::s_counts.nReleases, 1) << "the outer's end releases the inner";
}

TEST_F(ComObjectTest, AggregationRules) {
  auto* pOuter = new COuter();
  struct Case {
    const char* name;
    HRESULT (*create)(IUnknown* pOuter, REFIID riid, void** ppv);
    // Holds a pointer because a struct with a reference member could not be assigned; the loop
    // dereferences it for the call.
    const IID* piid;
    HRESULT hrExpected;
  };
  const Case cases[] = {
      {"aggregatable, asks for IFoo", &ComCreateInstance<CAggFooBar>, &IidOf<IFoo>(),
       CLASS_E_NOAGGREGATION},
      {"not aggregatable", &ComCreateInstance<CFooBar>, &IidOf<IUnknown>(), CLASS_E_NOAGGREGATION},
      {"aggregatable, asks for IUnknown", &ComCreateInstance<CAggFooBar>, &IidOf<IUnknown>(), S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* pv = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(c.create(pOuter, *c.piid, &pv), c.hrExpected);
    if (SUCCEEDED(c.hrExpected)) {
      ASSERT_NE(pv, nullptr);  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks): released next
      // The inner unknown has a count of its own, so this Release ends the inner object and leaves
      // the outer's reference from new in place.
      static_cast<IUnknown*>(pv)->Release();
    } else {
      EXPECT_EQ(pv, nullptr);
    }
  }
  pOuter->Release();
}

TEST_F(ComObjectTest, PolyObjectStandsAloneAsItsOwnOuter) {
  CComPolyObject<CAggFooBar>* p = nullptr;
  ASSERT_EQ(CComPolyObject<CAggFooBar>::CreateInstance(nullptr, &p), S_OK);
  // This takes the first reference and spFoo the second, so the explicit AddRef below returns 3.
  // With no outer given, the poly object does the counting itself.
  CComPtr<IUnknown> spUnk(static_cast<IUnknown*>(p));
  CComPtr<IFoo> spFoo = ComQuery<IFoo>(spUnk);
  ASSERT_TRUE(spFoo);
  EXPECT_TRUE(ComSameObject(spFoo, spUnk));
  EXPECT_EQ(p->AddRef(), 3u) << "the IFoo reference counts on the poly object";
  p->Release();
  spFoo = nullptr;
  spUnk = nullptr;
  EXPECT_EQ(CAggFooBar::s_counts.nReleases, 1);
}

TEST_F(ComObjectTest, ClassFactoryMakesNewObjectsAndLocksServer) {
  CComPtr<IClassFactory> spFactory;
  ASSERT_EQ(ComCreateClassObject<CComClassFactory<CFooBar>>(
                IidOf<IClassFactory>(), reinterpret_cast<void**>(spFactory.Receive())),
            S_OK);
  EXPECT_EQ(ModuleLockCount(), m_nBaseLocks) << "a class object does not hold the module";

  CComPtr<IFoo> spA;
  CComPtr<IFoo> spB;
  ASSERT_EQ(
      spFactory->CreateInstance(nullptr, IidOf<IFoo>(), reinterpret_cast<void**>(spA.Receive())),
      S_OK);
  ASSERT_EQ(
      spFactory->CreateInstance(nullptr, IidOf<IFoo>(), reinterpret_cast<void**>(spB.Receive())),
      S_OK);
  EXPECT_FALSE(ComSameObject(spA, spB));
  EXPECT_EQ(ModuleLockCount(), m_nBaseLocks + 2);

  void* pv = reinterpret_cast<void*>(0x1);
  // The factory has to build an object before it can ask it for an interface, so the refusal must
  // also destroy that object; the unchanged lock count shows it did.
  EXPECT_EQ(spFactory->CreateInstance(nullptr, kUnrelatedIid, &pv), E_NOINTERFACE);
  EXPECT_EQ(pv, nullptr);
  EXPECT_EQ(ModuleLockCount(), m_nBaseLocks + 2) << "the refused object is gone";
  EXPECT_EQ(spFactory->CreateInstance(spA, IidOf<IUnknown>(), &pv), CLASS_E_NOAGGREGATION);

  EXPECT_EQ(spFactory->LockServer(TRUE), S_OK);
  // Two live objects plus one server lock make 3 above the base. LockServer(FALSE) takes one off,
  // and releasing both objects removes the rest while the factory is still alive.
  EXPECT_EQ(ModuleLockCount(), m_nBaseLocks + 3);
  EXPECT_EQ(spFactory->LockServer(FALSE), S_OK);
  spA = nullptr;
  spB = nullptr;
  EXPECT_EQ(ModuleLockCount(), m_nBaseLocks);
}

// The tag makes a separate class for each test, with separate counters and a separate singleton.
// SetUp does not reset these counters, so a new test should take an unused tag.
template <int kTag>
class CSingle : public CComObjectRootEx<CComSingleThreadModel>, public IFoo {
 public:
  BEGIN_COM_MAP(CSingle)
  COM_INTERFACE_ENTRY(IFoo)
  END_COM_MAP()
  static inline HookCounts s_counts;
  HRESULT FinalConstruct() {
    ++s_counts.nConstructs;
    return s_counts.hrConstruct;
  }
  void FinalRelease() { ++s_counts.nReleases; }
  STDMETHODIMP_(LONG) Foo() override { return kTag; }
};

template <class T>
CComPtr<IClassFactory> MakeSingletonFactory() {
  CComPtr<IClassFactory> sp;
  ComCreateClassObject<CComClassFactorySingleton<T>>(IidOf<IClassFactory>(),
                                                     reinterpret_cast<void**>(sp.Receive()));
  return sp;
}

TEST_F(ComObjectTest, SingletonFactoryHandsOutOneInstance) {
  using CS = CSingle<1>;
  CComPtr<IClassFactory> spFactory = MakeSingletonFactory<CS>();
  ASSERT_TRUE(spFactory);
  EXPECT_EQ(CS::s_counts.nConstructs, 0) << "created on first request";

  CComPtr<IFoo> spA;
  CComPtr<IUnknown> spB;
  ASSERT_EQ(
      spFactory->CreateInstance(nullptr, IidOf<IFoo>(), reinterpret_cast<void**>(spA.Receive())),
      S_OK);
  ASSERT_EQ(spFactory->CreateInstance(nullptr, IidOf<IUnknown>(),
                                      reinterpret_cast<void**>(spB.Receive())),
            S_OK);
  EXPECT_TRUE(ComSameObject(spA, spB));
  EXPECT_EQ(CS::s_counts.nConstructs, 1);
  // There is one instance but two client references, and each of them adds a lock. A plain object
  // adds one lock however many references it has.
  EXPECT_EQ(ModuleLockCount(), m_nBaseLocks + 2) << "client references hold the module";

  void* pv = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(spFactory->CreateInstance(spB, IidOf<IUnknown>(), &pv), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(pv, nullptr);

  spA = nullptr;
  spB = nullptr;
  EXPECT_EQ(ModuleLockCount(), m_nBaseLocks);
  // The factory keeps its own reference, which holds no module lock. That is why the lock count
  // can be back at the base while the instance still exists.
  EXPECT_EQ(CS::s_counts.nReleases, 0) << "the instance lives as long as its class object";
  spFactory = nullptr;
  EXPECT_EQ(CS::s_counts.nReleases, 1);
}

TEST_F(ComObjectTest, SingletonFactoryRemembersCreationFailure) {
  using CS = CSingle<2>;
  // Must be set before the first request, since the instance is created then and not together with
  // the factory.
  CS::s_counts.hrConstruct = E_OUTOFMEMORY;
  CComPtr<IClassFactory> spFactory = MakeSingletonFactory<CS>();
  for (int i = 0; i < 2; ++i) {
    void* pv = reinterpret_cast<void*>(0x1);
    // The second round must return the stored error without another attempt, so the construct
    // count stays at 1.
    EXPECT_EQ(spFactory->CreateInstance(nullptr, IidOf<IFoo>(), &pv), E_OUTOFMEMORY);
    EXPECT_EQ(pv, nullptr);
  }
  EXPECT_EQ(CS::s_counts.nConstructs, 1);
}

TEST_F(ComObjectTest, SingletonFactoryCreatesOnceUnderConcurrentRequests) {
  using CS = CSingle<3>;
  CComPtr<IClassFactory> spFactory = MakeSingletonFactory<CS>();
  constexpr int kThreads = 4;
  IFoo* results[kThreads] = {};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // The loop counter is captured by value because it changes while threads run. Each thread
    // writes only its own slot, and the slots are read after the joins, so the array needs no
    // lock.
    threads.emplace_back([&, t] {
      spFactory->CreateInstance(nullptr, IidOf<IFoo>(), reinterpret_cast<void**>(&results[t]));
    });
  }
  for (auto& th : threads) th.join();
  for (IFoo* p : results) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, results[0]);
    // Each request added a reference of its own, so each slot is released once even though all
    // hold the same pointer.
    p->Release();
  }
  EXPECT_EQ(CS::s_counts.nConstructs, 1);
}

// Borrows the IID of IBar as its class id, since the test needs just some known GUID; the class
// does not implement IBar.
class CCoClassFoo : public CComObjectRootEx<CComSingleThreadModel>,
                    public CComCoClass<CCoClassFoo, &TvxInterfaceId<IBar>::value>,
                    public IFoo {
 public:
  BEGIN_COM_MAP(CCoClassFoo)
  COM_INTERFACE_ENTRY(IFoo)
  END_COM_MAP()
  DECLARE_CLASSFACTORY_SINGLETON(CCoClassFoo)
  STDMETHODIMP_(LONG) Foo() override { return 7; }
};

TEST_F(ComObjectTest, CoClassNamesItsFactoryAndCreates) {
  // Checked at compile time: the singleton macro in the class must replace the factory type that
  // CComCoClass would otherwise supply.
  static_assert(
      std::is_same_v<CCoClassFoo::_ClassFactoryClass, CComClassFactorySingleton<CCoClassFoo>>);
  static_assert(std::is_same_v<CSingle<1>::_ThreadModel, CComSingleThreadModel>);
  EXPECT_EQ(CCoClassFoo::GetObjectCLSID(), IidOf<IBar>());
  CComPtr<IFoo> spFoo;
  ASSERT_EQ(CCoClassFoo::CreateInstance(spFoo.Receive()), S_OK);
  EXPECT_EQ(spFoo->Foo(), 7);
}

}  // namespace
