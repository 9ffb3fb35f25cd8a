// UploadModel served by TarvexUpload.dll, as a Windows client sees it: its singleton class
// object, late-bound calls through the registered type library, an upload whose events reach the
// client's sink on the client's thread, and a DLL that cannot unload while the upload runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/TypeLibrary.h"
#include "module/tests/ModuleTestSupport.h"
#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/ComVariant.h"
#include "platform/Environment.h"
#include "platform/Thread.h"
#include "service/LocalService.h"
#include "upload/IUploadModel.h"
#include "upload/tests/UploadModelE2ETestSupport.h"
#include "uploadlist/IUploadList.h"

namespace {

using UploadE2E::U;
using UploadE2E::W;

using ModuleTesting::Long;
using ModuleTesting::Text;

// The service and the DLL are the whole program's: the DLL's host reads its configuration once,
// at first use, so the service runs before the DLL is loaded and until the program ends.
class ModuleModelTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. StartLibrary does nothing if another suite has
  // already started the shared service and library.
  static void SetUpTestSuite() { ModuleTesting::StartLibrary(); }
  void SetUp() override {
    // A single-threaded apartment ties the client's COM calls to this thread, which then has to
    // pump messages while it waits for events. S_FALSE also counts as success and still needs the
    // matching CoUninitialize in TearDown.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_NE(s_lib.pModule, nullptr);
    // Late-bound calls need the registered type library, so registering before each test keeps the
    // tests independent of their order.
    ASSERT_EQ(s_lib.pModule->Register(), S_OK);
  }
  void TearDown() override { CoUninitialize(); }

  CComPtr<IClassFactory> Factory() { return s_lib.pModule->Factory(CLSID_UploadModel); }
  CComPtr<IUploadModel> Model() { return s_lib.pModule->Create<IUploadModel>(CLSID_UploadModel); }
  // Returns a value, so it can only use EXPECT: a fatal ASSERT needs a void function. After a
  // failed open or a short write the test is marked failed but still gets the path.
  Platform::WString MakeFile(const char* pszName, std::uint64_t ullSize) {
    const Platform::WString path = Platform::JoinPath(m_files.Path(), W(pszName));
    Platform::CFile file;
    EXPECT_TRUE(file.Open(path, Platform::FileMode::CreateTruncate));
    const std::string content = UploadE2E::MakeContent(ullSize, 3);
    EXPECT_EQ(file.Write(content.data(), content.size()),
              static_cast<std::int64_t>(content.size()));
    return path;
  }

  UploadE2E::CTempFolder m_files{OLESTR("tarvex-dll-")};
  // Binding the reference only creates the holder with null pointers; the service and the library
  // start later, in SetUpTestSuite.
  static inline ModuleTesting::SLibraryUnderTest& s_lib = ModuleTesting::TheLibrary();
};

TEST_F(ModuleModelTest, ClassObjectIsASingletonAndRefusesAggregation) {
  CComPtr<IUploadModel> spA = Model();
  CComPtr<IUploadModel> spB = Model();
  ASSERT_TRUE(spA && spB);
  EXPECT_TRUE(ComSameObject(spA, spB));
  CComPtr<IClassFactory> spAgain = Factory();
  EXPECT_EQ(spAgain.Get(), Factory().Get()) << "one class object for the life of the DLL";
  // A non-null start value shows that the failing call itself clears the out pointer.
  void* pv = reinterpret_cast<void*>(1);
  // The request is for IUnknown, the one interface COM allows when aggregating, so the refusal is
  // about the outer object and not about the interface asked for.
  EXPECT_EQ(spAgain->CreateInstance(spA, IidOf<IUnknown>(), &pv), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(pv, nullptr);
  CComPtr<IConnectionPointContainer> spContainer = ComQuery<IConnectionPointContainer>(spA);
  ASSERT_TRUE(spContainer);
  CComPtr<IConnectionPoint> spPoint;
  EXPECT_EQ(spContainer->FindConnectionPoint(DIID__ITarvexUploadEvents, spPoint.Receive()), S_OK);
}

// Every member called late-bound with its declared parameters; for a task the model does not
// hold each answers zero, and the optional fid may be left out.
TEST_F(ModuleModelTest, EveryMemberAnswersLateBoundCalls) {
  CComPtr<IUploadModel> spModel = Model();
  ASSERT_TRUE(spModel);
  CComPtr<IDispatch> spDisp = ComQuery<IDispatch>(spModel);
  ASSERT_TRUE(spDisp);

  UINT nCount = 0;
  ASSERT_EQ(spDisp->GetTypeInfoCount(&nCount), S_OK);
  EXPECT_EQ(nCount, 1u);
  CComPtr<ITypeInfo> spInfo;
  ASSERT_EQ(spDisp->GetTypeInfo(0, LOCALE_USER_DEFAULT, spInfo.Receive()), S_OK);
  // The type info owns this structure, so it has to go back through ReleaseTypeAttr. The check in
  // between is an EXPECT, because an ASSERT would return early and skip the release.
  TYPEATTR* pAttr = nullptr;
  ASSERT_EQ(spInfo->GetTypeAttr(&pAttr), S_OK);
  EXPECT_TRUE(IsEqualGUID(pAttr->guid, IID_IUploadModel)) << "from the registered library";
  spInfo->ReleaseTypeAttr(pAttr);

  // Resolves the name to a dispid, then invokes it with positional arguments. If the lookup fails,
  // the id stays DISPID_UNKNOWN and Invoke still runs, so its result is reported as well.
  const auto Call = [&](const wchar_t* pszName, std::vector<VARIANT> args, VARIANT* pResult) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(pszName)};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(spDisp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK)
        << "no dispid for that name";
    // IDispatch takes the last argument first: for StartUploadWithVerification(999, "", "")
    // element 0 is the last text and element 2 is 999. Copying a VARIANT this way is shallow, so
    // the strings still belong to the caller.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO excep{};
    UINT nArgErr = 0;
    return spDisp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, pResult,
                          &excep, &nArgErr);
  };

  constexpr LONG kUnknownId = 999;
  // The table's Text arguments borrow this string, so it has to outlive the table.
  CComBSTR bstrEmpty(OLESTR(""));
  const struct {
    const wchar_t* pszName;
    std::vector<VARIANT> args;
    VARTYPE vtResult;  // VT_EMPTY: none
  } kCalls[] = {
      {L"RemoveTask", {Long(kUnknownId)}, VT_I4},
      {L"StartTask", {Long(kUnknownId)}, VT_I4},
      {L"StopTask", {Long(kUnknownId)}, VT_I4},
      {L"ResumeTask", {Long(kUnknownId)}, VT_I4},
      {L"SuspendTask", {Long(kUnknownId)}, VT_I4},
      {L"GetMD5ProcessedBytes", {Long(kUnknownId)}, VT_I8},
      {L"GetSHA1ProcessedBytes", {Long(kUnknownId)}, VT_I8},
      {L"GetUploadedBytes", {Long(kUnknownId)}, VT_I8},
      {L"GetTotalBytes", {Long(kUnknownId)}, VT_I8},
      {L"GetUploadSpeed", {Long(kUnknownId)}, VT_I8},
      {L"StartUploadWithVerification", {Long(kUnknownId), Text(bstrEmpty), Text(bstrEmpty)}, VT_I4},
      // fid left out: the library's default "0" goes in.
      {L"SetUploadTaskInfo",
       {Long(kUnknownId), Text(bstrEmpty), Text(bstrEmpty), Text(bstrEmpty), Text(bstrEmpty),
        Long(0), Text(bstrEmpty)},
       VT_EMPTY},
      {L"RemoveAllTask", {}, VT_EMPTY},
  };
  for (const auto& c : kCalls) {
    SCOPED_TRACE(std::wstring(c.pszName));
    // A fresh result for each row, so that a value left by the previous call cannot pass for an
    // answer.
    CComVariant result;
    ASSERT_EQ(Call(c.pszName, c.args, &result), S_OK);
    // The type is checked first because it decides which union member may be read: lVal for VT_I4,
    // llVal for VT_I8.
    ASSERT_EQ(result.vt, c.vtResult);
    if (c.vtResult == VT_I4) {
      EXPECT_EQ(result.lVal, 0);
    } else if (c.vtResult == VT_I8) {
      EXPECT_EQ(result.llVal, 0);
    }
  }

  // A task the model holds: added once per path, its info node handed out, removed once.
  CComBSTR bstrPath(MakeFile("late-bound.bin", 1000));
  CComVariant first;
  CComVariant second;
  ASSERT_EQ(Call(L"AddTask", {Text(bstrPath)}, &first), S_OK);
  // Adding the same path again must give back the first id instead of making a second task.
  ASSERT_EQ(Call(L"AddTask", {Text(bstrPath)}, &second), S_OK);
  ASSERT_EQ(first.vt, VT_I4);
  EXPECT_GT(first.lVal, 0);
  EXPECT_EQ(second.lVal, first.lVal);
  CComVariant info;
  ASSERT_EQ(Call(L"GetUploadTaskInfo", {Long(first.lVal)}, &info), S_OK);
  ASSERT_EQ(info.vt, VT_DISPATCH);
  EXPECT_TRUE(ComQuery<IUploadList>(info.pdispVal));
  CComVariant removed;
  ASSERT_EQ(Call(L"RemoveTask", {Long(first.lVal)}, &removed), S_OK);
  // A task that was held answers 1, where the unknown id in the table answered 0.
  EXPECT_EQ(removed.lVal, 1);
  // Two of the eight parameters are given. Leaving out fid alone makes seven, as in the table;
  // here five required ones are missing too, so the call is refused.
  EXPECT_EQ(Call(L"SetUploadTaskInfo", {Long(1), Text(bstrEmpty)}, nullptr), DISP_E_BADPARAMCOUNT)
      << "only fid may be left out";
}

TEST_F(ModuleModelTest, UploadEventsReachTheClientsSinkOnItsThreadAndHoldTheDll) {
  // The size is 3145733 bytes, an odd number, so the file does not divide evenly into blocks of
  // any even size.
  const Platform::WString path = MakeFile("upload.bin", 3 * 1024 * 1024 + 5);
  const Platform::ThreadId idClient = Platform::CurrentThreadId();
  UploadE2E::CEventSink sink;
  int nOffThread = 0;
  // The callback borrows idClient and nOffThread. StartUploadAndLetGo unadvises the sink before it
  // returns, so no event is delivered to it after that.
  sink.m_onNotice = [&](const UploadE2E::SNotice&) {
    if (Platform::CurrentThreadId() != idClient) ++nOffThread;
  };
  const LONG nId = ModuleTesting::StartUploadAndLetGo(*s_lib.pModule, *s_lib.pService, sink, path);
  // Zero means that the model could not be created or that no task was added, and the counts below
  // would then mean nothing.
  ASSERT_GT(nId, 0);
  // The helper returns only after pumping for the start of the transfer and unadvising, so both
  // earlier events must be in by now and the counts no longer change.
  EXPECT_EQ(sink.CountEvents(nId, EVENT_UPLOAD_START), 1);
  EXPECT_EQ(sink.CountEvents(nId, EVENT_UPLOAD_REQUESTEND), 1);
  EXPECT_EQ(nOffThread, 0) << "every event arrives on the client's thread";
  // Has to follow StartUploadAndLetGo directly: it first expects the delayed upload to be still
  // running with no client reference left, then pumps until the library can unload, and finally
  // clears the service's faults.
  ModuleTesting::ExpectUnloadOnlyAfterTheUpload(*s_lib.pModule, *s_lib.pService);
}

}  // namespace
