// UploadListManger served by the library (TarvexUpload.dll under Wine, libTarvexUpload.so on
// Linux) as a client sees it: one manager per process, called late-bound by name (on Windows
// also through the registered type library), its events reaching a late-bound sink, and a library
// that can unload again once the client let go of the manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/IUploadListManagerEvents.h"
#include "manager/IUploadListManger.h"
#include "manager/UploadListManger.h"
#include "module/tests/ModuleTestSupport.h"
#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/ComVariant.h"
#include "platform/Environment.h"
#include "upload/tests/UploadModelE2ETestSupport.h"
#include "uploadlist/IUploadList.h"

namespace {

using UploadE2E::U;
using UploadE2E::W;

using ModuleTesting::Long;
using ModuleTesting::Text;

// A sink that knows no vtable of the events, as a script host's: it records what Invoke is sent.
class CLateBoundSink final : public IDispatch {
 public:
  // One Invoke as it arrived. The arguments are copied, since the caller's DISPPARAMS need not
  // outlive the call.
  struct SCall {
    DISPID id = 0;
    bool bNullIid = false;
    LCID lcid = 0;
    WORD wFlags = 0;
    std::vector<CComVariant> args;  // in declaration order
  };

  // A dispinterface has no methods beyond IDispatch, so the same pointer answers for the events'
  // id as well.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IidOf<IUnknown>()) || IsEqualGUID(riid, IidOf<IDispatch>()) ||
        IsEqualGUID(riid, DIID__IUploadListManagerEvents)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the test's stack and is unadvised before it goes.
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_nRefs); }
  // Never deletes; the count exists so that a test can read it through Refs.
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_nRefs); }
  // Offers no type information and, below, no names, so a source can reach this sink by dispid
  // alone.
  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
    if (pctinfo == nullptr) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT /*iTInfo*/, LCID /*lcid*/, ITypeInfo** ppTInfo) override {
    if (ppTInfo != nullptr) *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID /*riid*/, LPOLESTR* /*rgszNames*/, UINT /*cNames*/,
                             LCID /*lcid*/, DISPID* /*rgDispId*/) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                      DISPPARAMS* pDispParams, VARIANT* /*pVarResult*/, EXCEPINFO* /*pExcepInfo*/,
                      UINT* /*puArgErr*/) override {
    SCall call;
    call.id = dispIdMember;
    call.bNullIid = IsEqualGUID(riid, IID_NULL);
    call.lcid = lcid;
    call.wFlags = wFlags;
    if (pDispParams != nullptr) {
      // Arguments arrive last first. With two of them, rgvarg[1] is stored and then rgvarg[0],
      // which restores declaration order. Counting down to 1 and indexing with i - 1 keeps the
      // unsigned counter from wrapping.
      for (UINT i = pDispParams->cArgs; i > 0; --i)
        call.args.emplace_back(pDispParams->rgvarg[i - 1]);
    }
    m_calls.push_back(std::move(call));
    return S_OK;
  }

  int Count(DISPID id) const {
    int n = 0;
    for (const SCall& c : m_calls) n += c.id == id ? 1 : 0;
    return n;
  }
  // The pointer leads into m_calls: it is good only until the next Invoke is recorded, which may
  // move the vector, or until Clear. Null if no such event came.
  const SCall* First(DISPID id) const {
    for (const SCall& c : m_calls) {
      if (c.id == id) return &c;
    }
    return nullptr;
  }
  // The recorded calls hold the items they carried; a client that lets go drops them.
  void Clear() { m_calls.clear(); }
  LONG Refs() const { return m_nRefs; }

 private:
  LONG m_nRefs = 0;
  std::vector<SCall> m_calls;
};

// The sink advised to the manager's connection point for its events while it lives.
class CAdvised {
 public:
  // Uses EXPECT with a plain return because googletest's fatal assertions are not meant for
  // constructors. After a failure the object stays unadvised and the destructor does nothing.
  CAdvised(IUnknown* pSource, IDispatch* pSink) {
    CComPtr<IConnectionPointContainer> spContainer = ComQuery<IConnectionPointContainer>(pSource);
    EXPECT_TRUE(spContainer);
    if (!spContainer) return;
    EXPECT_EQ(spContainer->FindConnectionPoint(DIID__IUploadListManagerEvents, m_spPoint.Receive()),
              S_OK);
    if (m_spPoint) {
      EXPECT_EQ(m_spPoint->Advise(pSink, &m_dwCookie), S_OK);
    }
  }
  ~CAdvised() {
    // A cookie still 0 means that Advise did not succeed, so there is nothing to undo.
    if (m_spPoint && m_dwCookie != 0) m_spPoint->Unadvise(m_dwCookie);
  }
  // A copy would unadvise the same cookie a second time.
  CAdvised(const CAdvised&) = delete;
  CAdvised& operator=(const CAdvised&) = delete;

 private:
  CComPtr<IConnectionPoint> m_spPoint;
  DWORD m_dwCookie = 0;
};

class ModuleManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ModuleTesting::StartLibrary(); }
  void SetUp() override {
    ASSERT_NE(s_lib.pModule, nullptr);
#if defined(_WIN32)
    // S_FALSE, for a thread whose COM is already initialized, is a success too and needs its
    // CoUninitialize just the same, hence SUCCEEDED and not a comparison with S_OK.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // The module's classes answer GetTypeInfo from the registered type library, so registration
    // has to come before a test that reads it.
    ASSERT_EQ(s_lib.pModule->Register(), S_OK);
#endif
  }
#if defined(_WIN32)
  void TearDown() override { CoUninitialize(); }
#endif

  // The manager is a singleton owned by its class object, so files queued by an earlier test may
  // still be in it. Tests therefore compare the file count with a starting value and not with a
  // fixed number.
  CComPtr<IUploadListManger> Manager() {
    return s_lib.pModule->Create<IUploadListManger>(CLSID_UploadListManger);
  }
  Platform::WString MakeFile(const char* pszName, std::uint64_t ullSize) {
    Platform::WString path = Platform::JoinPath(m_files.Path(), W(pszName));
    Platform::CFile file;
    // The ASSERT macros return without a value and cannot be used in a function that returns the
    // path.
    EXPECT_TRUE(file.Open(path, Platform::FileMode::CreateTruncate));
    const std::string content = UploadE2E::MakeContent(ullSize, 5);
    EXPECT_EQ(file.Write(content.data(), content.size()),
              static_cast<std::int64_t>(content.size()));
    return path;
  }

  // Pumps until no item of the queue waits or runs, so that no upload outlives the test.
  static void WaitUntilTheQueueRests(IUploadListManger* pManager) {
    CComPtr<IDispatch> spDisp;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(pManager->GetUploadFileList(spDisp.Receive()), S_OK);
    CComPtr<IUploadList> spFiles = ComQuery<IUploadList>(spDisp);
    ASSERT_TRUE(spFiles);
    // Reads the list afresh on each check, since the messages pumped in between can change both
    // the items and their states.
    const auto Rests = [&] {
      LONG nCount = 0;
      spFiles->get_ChildCount(&nCount);
      for (LONG i = 0; i < nCount; ++i) {
        CComPtr<IDispatch> spChild;
        spFiles->get_Child(i, spChild.Receive());
        INT nStatus = 0;
        pManager->GetUploadFileStatus(ComQuery<IUploadList>(spChild), &nStatus);
        // Relies on the waiting and running states forming one unbroken range of numbers. One item
        // inside it is enough to keep pumping.
        if (nStatus >= UPLOAD_ITEM_WAITING && nStatus <= UPLOAD_ITEM_RUNNING_LAST) return false;
      }
      return true;
    };
    EXPECT_TRUE(UploadE2E::PumpUntil(Rests));
  }

  // Belongs to the fixture object and so outlives the test body. Files queued from it have to
  // finish uploading before the test returns.
  UploadE2E::CTempFolder m_files{OLESTR("tarvex-manager-")};
  static inline ModuleTesting::SLibraryUnderTest& s_lib = ModuleTesting::TheLibrary();
};

// Calls |pszName| of |pDisp| by name with |args| (in declaration order).
HRESULT CallByName(IDispatch* pDisp, const OLECHAR* pszName, std::vector<VARIANT> args,
                   VARIANT* pResult, EXCEPINFO* pExcep = nullptr) {
  // GetIDsOfNames takes non-const strings but only reads them, which makes the cast harmless.
  LPOLESTR names[] = {const_cast<LPOLESTR>(pszName)};
  DISPID id = DISPID_UNKNOWN;
  const HRESULT hr = pDisp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  // An unknown name comes back as its own error, before anything is invoked.
  if (FAILED(hr)) return hr;
  // DISPPARAMS wants the last argument first: {path, 1} is passed as rgvarg[0] = 1 and rgvarg[1] =
  // path. The VARIANTs are copied bit by bit, so strings and objects still belong to the caller
  // and must outlive the call.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  EXCEPINFO excep{};
  UINT nArgErr = 0;
  return pDisp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, pResult,
                       pExcep != nullptr ? pExcep : &excep, &nArgErr);
}

// Gives -1 if the answer has another type, which the ASSERT_GE on the starting count then catches.
INT FileCount(IDispatch* pDisp) {
  CComVariant count;
  EXPECT_EQ(CallByName(pDisp, OLESTR("GetTotalUploadFileCount"), {}, &count), S_OK);
  // Exactly VT_INT, because here the object's own Invoke fills the result; the type library's
  // route further down may give VT_I4.
  EXPECT_EQ(count.vt, VT_INT);
  return count.vt == VT_INT ? count.intVal : -1;
}

TEST_F(ModuleManagerTest, ClassObjectIsASingletonAndRefusesAggregation) {
  CComPtr<IUploadListManger> spA = Manager();
  CComPtr<IUploadListManger> spB = Manager();
  ASSERT_TRUE(spA && spB);
  EXPECT_TRUE(ComSameObject(spA, spB)) << "one manager per process";
  CComPtr<IClassFactory> spFactory = s_lib.pModule->Factory(CLSID_UploadListManger);
  ASSERT_TRUE(spFactory);
  // spFactory is held while the second class object is fetched, so equal addresses cannot come
  // from memory that was freed and used again.
  EXPECT_EQ(spFactory.Get(), s_lib.pModule->Factory(CLSID_UploadListManger).Get())
      << "one class object for the life of the library";
  // Starts as a non-null dummy, so that the null below proves the factory cleared it.
  void* pv = reinterpret_cast<void*>(1);
  // The manager serves merely as some non-null outer object.
  EXPECT_EQ(spFactory->CreateInstance(spA, IidOf<IUnknown>(), &pv), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(pv, nullptr);
  CComPtr<IUploadModel> spModel = s_lib.pModule->Create<IUploadModel>(CLSID_UploadModel);
  ASSERT_TRUE(spModel);
  EXPECT_FALSE(ComSameObject(spA, spModel));
  CComPtr<IConnectionPointContainer> spContainer = ComQuery<IConnectionPointContainer>(spA);
  ASSERT_TRUE(spContainer);
  CComPtr<IConnectionPoint> spPoint;
  EXPECT_EQ(spContainer->FindConnectionPoint(DIID__IUploadListManagerEvents, spPoint.Receive()),
            S_OK);
}

// A client that only has the names: the lists, the queue's count and an addition, and the
// methods of the albums.
TEST_F(ModuleManagerTest, MethodsAnswerLateBoundCallsByName) {
  CComPtr<IUploadListManger> spManager = Manager();
  ASSERT_TRUE(spManager);
  CComPtr<IDispatch> spDisp = ComQuery<IDispatch>(spManager);
  ASSERT_TRUE(spDisp);

  CComVariant root;
  ASSERT_EQ(CallByName(spDisp, OLESTR("GetUploadRootList"), {}, &root), S_OK);
  ASSERT_EQ(root.vt, VT_DISPATCH);
  ASSERT_TRUE(ComQuery<IUploadList>(root.pdispVal));
  CComVariant files;
  ASSERT_EQ(CallByName(spDisp, OLESTR("GetUploadFileList"), {}, &files), S_OK);
  ASSERT_EQ(files.vt, VT_DISPATCH);
  CComPtr<IUploadList> spFiles = ComQuery<IUploadList>(files.pdispVal);
  ASSERT_TRUE(spFiles);
  CComPtr<IDispatch> spParent;
  ASSERT_EQ(spFiles->get_Parent(spParent.Receive()), S_OK);
  EXPECT_TRUE(ComSameObject(spParent, root.pdispVal)) << "the file list is a child of the root";

  // The singleton may already hold files, so the checks below count from here.
  const INT nBefore = FileCount(spDisp);
  ASSERT_GE(nBefore, 0);
  CComBSTR bstrPath(MakeFile("late-bound.bin", 4096));
  ASSERT_EQ(CallByName(spDisp, OLESTR("AddUploadFile"), {Text(bstrPath), Long(1)}, nullptr), S_OK);
  EXPECT_EQ(FileCount(spDisp), nBefore + 1);
  // This one call tests two things. It succeeds although nothing is added, so only the unchanged
  // count shows that the path was recognized.
  ASSERT_EQ(CallByName(spDisp, OLESTR("addUPLOADfile"), {Text(bstrPath), Long(1)}, nullptr), S_OK)
      << "names match without regard to case";
  EXPECT_EQ(FileCount(spDisp), nBefore + 1) << "a path is queued once";

  CComVariant ignored;
  EXPECT_EQ(CallByName(spDisp, OLESTR("NoSuchMethod"), {}, &ignored), DISP_E_UNKNOWNNAME);

  CComBSTR bstrEmpty(OLESTR(""));
  const struct {
    const OLECHAR* pszName;
    std::vector<VARIANT> args;
  } kAlbums[] = {
      {OLESTR("RequestUploadAlbumList"), {Long(0)}},
      {OLESTR("RequestUploadAlbumVideos"), {Long(0), Text(bstrEmpty)}},
      {OLESTR("GetUploadVideoAlbumCount"), {}},
      {OLESTR("MoveAlbumVideo"), {Text(bstrEmpty), Text(bstrEmpty), Long(0)}},
      {OLESTR("CustomOrderAlbumVideos"), {Long(0), Long(1)}},
  };
  // EXPECT instead of ASSERT lets the remaining methods run after one fails, and the trace names
  // the method concerned.
  for (const auto& c : kAlbums) {
    SCOPED_TRACE(U(c.pszName));
    CComVariant result;
    EXCEPINFO excep{};
    EXPECT_EQ(CallByName(spDisp, c.pszName, c.args, &result, &excep), S_OK);
  }
  CComVariant albums;
  ASSERT_EQ(CallByName(spDisp, OLESTR("GetUploadVideoAlbumCount"), {}, &albums), S_OK);
  // Both types are 32 bits wide and share the union's storage, so intVal reads either.
  EXPECT_TRUE(albums.vt == VT_INT || albums.vt == VT_I4);
  EXPECT_EQ(albums.intVal, 0);
  // Files added above may still be uploading, and their folder goes with the fixture.
  WaitUntilTheQueueRests(spManager);
}

#if defined(_WIN32)
// What a client that reads the registered library sees: the manager's description, whose dispids
// are the ones the object answers, and whose vtable layout calls the right methods.
TEST_F(ModuleManagerTest, RegisteredTypeLibraryDescribesAndCallsTheManager) {
  CComPtr<IUploadListManger> spManager = Manager();
  ASSERT_TRUE(spManager);
  CComPtr<IDispatch> spDisp = ComQuery<IDispatch>(spManager);
  ASSERT_TRUE(spDisp);
  UINT nCount = 0;
  ASSERT_EQ(spDisp->GetTypeInfoCount(&nCount), S_OK);
  EXPECT_EQ(nCount, 1u);
  CComPtr<ITypeInfo> spInfo;
  ASSERT_EQ(spDisp->GetTypeInfo(0, LOCALE_USER_DEFAULT, spInfo.Receive()), S_OK);
  TYPEATTR* pAttr = nullptr;
  ASSERT_EQ(spInfo->GetTypeAttr(&pAttr), S_OK);
  // Not an ASSERT: leaving here would skip ReleaseTypeAttr, and the attributes belong to the type
  // info and have to be handed back.
  EXPECT_TRUE(IsEqualGUID(pAttr->guid, IID_IUploadListManger)) << "from the registered library";
  spInfo->ReleaseTypeAttr(pAttr);

  // Compares the dispid the object gives for a name with the one in the library. A client that
  // takes its ids from the library calls the object with those numbers, so a difference would
  // reach the wrong method.
  for (const OLECHAR* pszName :
       {OLESTR("GetUploadRootList"), OLESTR("AddUploadFile"), OLESTR("GetTotalUploadFileCount"),
        OLESTR("RequestUploadVideos"), OLESTR("CustomOrderAlbumVideos")}) {
    SCOPED_TRACE(U(pszName));
    LPOLESTR names[] = {const_cast<LPOLESTR>(pszName)};
    DISPID idObject = DISPID_UNKNOWN;
    DISPID idLibrary = DISPID_UNKNOWN;
    ASSERT_EQ(spDisp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &idObject), S_OK);
    ASSERT_EQ(spInfo->GetIDsOfNames(names, 1, &idLibrary), S_OK);
    EXPECT_EQ(idLibrary, idObject);
  }

  // The interface half: ITypeInfo::Invoke calls through the vtable as the library lays it out.
  HREFTYPE hRef = 0;
  // For a dual interface the index -1 asks for the vtable half of the description; the dispatch
  // half would lead back to the object's own Invoke.
  ASSERT_EQ(spInfo->GetRefTypeOfImplType(-1, &hRef), S_OK);
  CComPtr<ITypeInfo> spVtable;
  ASSERT_EQ(spInfo->GetRefTypeInfo(hRef, spVtable.Receive()), S_OK);
  // Mirrors CallByName, but looks names up in the library and calls through the vtable, so the
  // object's IDispatch takes no part.
  const auto Invoke = [&](const OLECHAR* pszName, std::vector<VARIANT> args, VARIANT* pResult) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(pszName)};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(spVtable->GetIDsOfNames(names, 1, &id), S_OK);
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO excep{};
    UINT nArgErr = 0;
    // The instance has to be the IUploadListManger pointer itself: ITypeInfo::Invoke calls the
    // slots it finds there and does not query for the interface.
    const HRESULT hr =
        spVtable->Invoke(spManager.Get(), id, DISPATCH_METHOD, &params, pResult, &excep, &nArgErr);
    // A method's failing HRESULT arrives as DISP_E_EXCEPTION with the real code in scode.
    // Unwrapping it lets the checks compare with what the method returned.
    return hr == DISP_E_EXCEPTION ? excep.scode : hr;
  };
  // The type library's Invoke may widen the int it gets back.
  const auto Count = [&] {
    CComVariant count;
    EXPECT_EQ(Invoke(OLESTR("GetTotalUploadFileCount"), {}, &count), S_OK);
    EXPECT_TRUE(count.vt == VT_INT || count.vt == VT_I4) << count.vt;
    // lVal reads VT_INT as well as VT_I4, since both lie in the same 32 bits of the union.
    return count.vt == VT_INT || count.vt == VT_I4 ? count.lVal : -1;
  };
  const LONG nBefore = Count();
  ASSERT_GE(nBefore, 0);
  CComBSTR bstrPath(MakeFile("through-the-library.bin", 2048));
  ASSERT_EQ(Invoke(OLESTR("AddUploadFile"), {Text(bstrPath), Long(1)}, nullptr), S_OK);
  // The addition and both counts went through vtable slots, so a count that rises by one shows
  // that the slots match the description.
  EXPECT_EQ(Count(), nBefore + 1);
  CComVariant root;
  ASSERT_EQ(Invoke(OLESTR("GetUploadRootList"), {}, &root), S_OK);
  ASSERT_EQ(root.vt, VT_DISPATCH);
  EXPECT_TRUE(ComQuery<IUploadList>(root.pdispVal));
  EXPECT_EQ(Invoke(OLESTR("RequestUploadAlbumList"), {Long(0)}, nullptr), S_OK);
  WaitUntilTheQueueRests(spManager);
}
#endif

// A batch of one: the item's start reaches the sink with the item as VT_DISPATCH, then the
// batch's check change; the upload runs through the manager's model to its end.
TEST_F(ModuleManagerTest, EventsReachALateBoundSink) {
  CComPtr<IUploadListManger> spManager = Manager();
  ASSERT_TRUE(spManager);
  CComPtr<IDispatch> spDisp = ComQuery<IDispatch>(spManager);
  ASSERT_TRUE(spDisp);
  // Declared outside the block so that it outlives the advise and its count can still be read
  // afterwards.
  CLateBoundSink sink;
  {
    // The inner block ends the connection before the reference count is checked at the end.
    CAdvised advised(spManager, &sink);
    // 700 * 1024 + 3 is 716803 bytes, which is not a whole number of KiB.
    const Platform::WString path = MakeFile("events.bin", 700 * 1024 + 3);
    // The temporary CComBSTR lives to the end of the full statement, so it is still there during
    // the call.
    ASSERT_EQ(CallByName(spDisp, OLESTR("AddUploadFile"), {Text(CComBSTR(path)), Long(1)}, nullptr),
              S_OK);
    // The test does not pump before this check, so both the start and the check change must have
    // reached the sink by the time AddUploadFile returns.
    ASSERT_EQ(sink.Count(DISPID{6}), 1) << "OnUploadFileCheckChange after the batch";
    const CLateBoundSink::SCall* pCheck = sink.First(6);
    EXPECT_TRUE(pCheck->args.empty());
    EXPECT_TRUE(pCheck->bNullIid);
    EXPECT_EQ(pCheck->lcid, LCID{1024});
    EXPECT_EQ(pCheck->wFlags, DISPATCH_METHOD);

    const CLateBoundSink::SCall* pStart = sink.First(1);
    ASSERT_NE(pStart, nullptr) << "OnUploadFileStart";
    ASSERT_EQ(pStart->args.size(), 1u);
    ASSERT_EQ(pStart->args[0].vt, VT_DISPATCH);
    // Takes a reference of its own, because pStart may dangle once further events are recorded
    // during the pumping below.
    CComPtr<IUploadList> spItem = ComQuery<IUploadList>(pStart->args[0].pdispVal);
    ASSERT_TRUE(spItem);
    CComBSTR bstrItemPath;
    ASSERT_EQ(spManager->GetUploadFilePath(spItem, bstrItemPath.Receive()), S_OK);
    EXPECT_EQ(Platform::BstrString(bstrItemPath), path);

    // Waits for the error event as well as the finish, so a failed upload ends the wait at once
    // and is reported by the check below.
    ASSERT_TRUE(UploadE2E::PumpUntil([&] { return sink.Count(2) > 0 || sink.Count(3) > 0; }));
    CComBSTR bstrError;
    // Fetched before the assertion so that a failure message can show the item's error code.
    spManager->GetUploadFileErrorCode(spItem, bstrError.Receive());
    ASSERT_EQ(sink.Count(3), 0) << "OnUploadFileError " << U(bstrError.View());
    const CLateBoundSink::SCall* pFinish = sink.First(2);
    ASSERT_EQ(pFinish->args.size(), 1u);
    ASSERT_EQ(pFinish->args[0].vt, VT_DISPATCH);
    // Compares object identity: the finish must carry the very item that the start announced, not
    // another node for the same path.
    EXPECT_TRUE(ComSameObject(pFinish->args[0].pdispVal, spItem)) << "OnUploadFileFinish";
    INT nStatus = 0;
    EXPECT_EQ(spManager->GetUploadFileStatus(spItem, &nStatus), S_OK);
    EXPECT_EQ(nStatus, UPLOAD_ITEM_NOT_EDITED) << "uploaded, not edited yet";
  }
  // The sink's recorded calls may still hold the item here, but that does not count towards the
  // sink's own references.
  EXPECT_EQ(sink.Refs(), 0) << "unadvised, the manager holds no reference to the sink";
}

}  // namespace
