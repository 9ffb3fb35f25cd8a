// libTarvexUpload.so as a Linux host sees it: loaded with dlopen, asked for class objects through
// DllGetClassObject, and unloadable only when no object, lock or thread of it is left.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/ComPtr.h"
#include "service/LocalService.h"
#include "upload/IUploadModel.h"
#include "upload/tests/UploadModelE2ETestSupport.h"
#include "uploadlist/IUploadList.h"

namespace {

using FnGetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
using FnNoArgs = HRESULT (*)();
using UploadE2E::CEventSink;
using UploadE2E::U;
using UploadE2E::W;

// The library, loaded once for the whole program: the host configuration it reads at first use
// must already name the test's service (see SetUpTestSuite).
class SharedLibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pData = new UploadE2E::CTempFolder(OLESTR("tarvex-module-"));
    TarvexService::CLocalService::SOptions options;
    options.strDataDir = Platform::JoinPath(s_pData->Path(), W("service"));
    options.uUin = UploadE2E::kUin;
    options.strLoginKey = UploadE2E::kLoginKey;
    s_pService = new TarvexService::CLocalService(options);
    ASSERT_TRUE(s_pService->Start());
    const Platform::WString config = Platform::JoinPath(s_pData->Path(), W("client.json"));
    ASSERT_TRUE(s_pService->WriteClientConfig(config, true));
    ::setenv("TARVEX_CONFIG", U(config).c_str(), 1);

    s_hLib = ::dlopen(TVX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(s_hLib, nullptr) << ::dlerror();
  }
  static void TearDownTestSuite() {
    // The library stays loaded: its singleton outlives the tests, as in a host process.
    if (s_pService != nullptr) s_pService->Stop();
    delete s_pService;
    s_pService = nullptr;
    delete s_pData;
    s_pData = nullptr;
  }

  template <class Fn>
  static Fn Export(const char* pszName) {
    return reinterpret_cast<Fn>(::dlsym(s_hLib, pszName));
  }
  static HRESULT CanUnloadNow() { return Export<FnNoArgs>("DllCanUnloadNow")(); }
  static CComPtr<IClassFactory> Factory(const CLSID& clsid) {
    CComPtr<IClassFactory> spFactory;
    EXPECT_EQ(Export<FnGetClassObject>("DllGetClassObject")(
                  clsid, IidOf<IClassFactory>(), reinterpret_cast<void**>(spFactory.Receive())),
              S_OK);
    return spFactory;
  }
  template <class I>
  static CComPtr<I> Create(const CLSID& clsid) {
    CComPtr<I> sp;
    CComPtr<IClassFactory> spFactory = Factory(clsid);
    if (spFactory) {
      EXPECT_EQ(spFactory->CreateInstance(nullptr, IidOf<I>(), reinterpret_cast<void**>(sp.Receive())),
                S_OK);
    }
    return sp;
  }

  static inline void* s_hLib = nullptr;
  static inline UploadE2E::CTempFolder* s_pData = nullptr;
  static inline TarvexService::CLocalService* s_pService = nullptr;
};

// (That nothing else is exported is checked on the library file itself.)
TEST_F(SharedLibraryTest, ExportsTheFourEntryPointsAndRegistersNothing) {
  for (const char* pszName :
       {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"}) {
    EXPECT_NE(::dlsym(s_hLib, pszName), nullptr) << pszName;
  }
  EXPECT_EQ(Export<FnNoArgs>("DllRegisterServer")(), S_OK);
  EXPECT_EQ(Export<FnNoArgs>("DllUnregisterServer")(), S_OK);
}

TEST_F(SharedLibraryTest, ClassObjectsNodesPerCallOneModelNoUnknownClass) {
  CComPtr<IUploadList> spA = Create<IUploadList>(CLSID_UploadList);
  CComPtr<IUploadList> spB = Create<IUploadList>(CLSID_UploadList);
  ASSERT_TRUE(spA && spB);
  EXPECT_FALSE(ComSameObject(spA, spB));
  EXPECT_EQ(Factory(CLSID_UploadList).Get(), Factory(CLSID_UploadList).Get())
      << "one class object for the life of the library";

  CComPtr<IUploadModel> spModel = Create<IUploadModel>(CLSID_UploadModel);
  CComPtr<IUploadModel> spAgain = Create<IUploadModel>(CLSID_UploadModel);
  ASSERT_TRUE(spModel && spAgain);
  EXPECT_TRUE(ComSameObject(spModel, spAgain)) << "the model is a singleton";
  void* pv = reinterpret_cast<void*>(1);
  EXPECT_EQ(Factory(CLSID_UploadModel)->CreateInstance(spA, IidOf<IUnknown>(), &pv),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(pv, nullptr);

  pv = reinterpret_cast<void*>(1);
  EXPECT_EQ(Export<FnGetClassObject>("DllGetClassObject")(IID_IUploadModel,
                                                          IidOf<IClassFactory>(), &pv),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(pv, nullptr);
}

TEST_F(SharedLibraryTest, CanUnloadOnlyWithoutObjectsLocksOrRunningUploads) {
  ASSERT_EQ(CanUnloadNow(), S_OK);
  {
    CComPtr<IUploadList> spNode = Create<IUploadList>(CLSID_UploadList);
    ASSERT_TRUE(spNode);
    EXPECT_EQ(CanUnloadNow(), S_FALSE) << "a client holds a node";
  }
  EXPECT_EQ(CanUnloadNow(), S_OK);
  {
    CComPtr<IClassFactory> spFactory = Factory(CLSID_UploadList);
    ASSERT_EQ(spFactory->LockServer(TRUE), S_OK);
    EXPECT_EQ(CanUnloadNow(), S_FALSE) << "the server is locked";
    ASSERT_EQ(spFactory->LockServer(FALSE), S_OK);
  }
  EXPECT_EQ(CanUnloadNow(), S_OK);

  // An upload running with every client reference released still holds the library.
  UploadE2E::CTempFolder files(OLESTR("tarvex-module-"));
  const Platform::WString path = Platform::JoinPath(files.Path(), W("clip.bin"));
  {
    Platform::CFile file;
    ASSERT_TRUE(file.Open(path, Platform::FileMode::CreateTruncate));
    const std::string content = UploadE2E::MakeContent(3 * 1024 * 1024 + 17, 7);
    ASSERT_EQ(file.Write(content.data(), content.size()),
              static_cast<std::int64_t>(content.size()));
  }
  TarvexService::SFaults faults;
  faults.delay.nTimes = 2;  // keeps the transfer going past the releases below
  faults.delay.nMs = 300;
  s_pService->SetFaults(faults);

  CEventSink sink;
  LONG nId = 0;
  {
    CComPtr<IUploadModel> spModel = Create<IUploadModel>(CLSID_UploadModel);
    ASSERT_TRUE(spModel);
    ASSERT_EQ(sink.DispEventAdvise(spModel), S_OK);
    ASSERT_EQ(spModel->AddTask(CComBSTR(path), &nId), S_OK);
    LONG nResult = 0;
    ASSERT_EQ(spModel->StartTask(nId, &nResult), S_OK);
    ASSERT_TRUE(UploadE2E::PumpUntil(
        [&] { return sink.CountEvents(nId, EVENT_UPLOAD_TRANSFER_BEGIN) > 0; }));
    sink.DispEventUnadvise();
  }
  EXPECT_EQ(CanUnloadNow(), S_FALSE) << "no client reference is left, but the transfer runs";
  // The relayed end of a finished transfer deletes the task and its threads.
  EXPECT_TRUE(UploadE2E::PumpUntil([] { return CanUnloadNow() == S_OK; }));
  EXPECT_GE(s_pService->GetFaultCounts().nDelayedReplies, 1);
  const auto blocks = s_pService->RecentBlockHeaders();
  ASSERT_FALSE(blocks.empty());
  EXPECT_TRUE(s_pService->UploadVerdict(blocks.back().strVid).bComplete)
      << "the library could unload only after the upload had ended";
  s_pService->SetFaults({});
}

}  // namespace
