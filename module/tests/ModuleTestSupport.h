// The component's library as its clients load it (TarvexUpload.dll, libTarvexUpload.so), and the
// upload that shows it cannot unload while a task runs. Shared by the Windows and Linux tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/ComPtr.h"
#include "platform/ComVariant.h"
#include "platform/DynamicLibrary.h"
#include "platform/Environment.h"
#include "service/LocalService.h"
#include "upload/IUploadModel.h"
#include "upload/tests/UploadModelE2ETestSupport.h"

namespace ModuleTesting {

// Arguments of a late-bound call.
inline VARIANT Long(LONG n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}
inline VARIANT Text(BSTR bstr) {  // borrowed: the caller's CComBSTR keeps it
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = bstr;
  return v;
}

// The library with its four entry points, and assertions on what its class objects hand out.
class CLoadedModule {
 public:
  bool Load(const std::string& strPath, std::string* pError) {
    return m_library.Load(Platform::Utf8ToUtf16(strPath), pError);
  }

  HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) const {
    return m_library.GetClassObject(rclsid, riid, ppv);
  }
  HRESULT CanUnloadNow() const { return m_library.CanUnloadNow(); }
  HRESULT Register() const { return m_library.Register(); }
  HRESULT Unregister() const { return m_library.Unregister(); }

  CComPtr<IClassFactory> Factory(REFCLSID rclsid) const {
    CComPtr<IClassFactory> spFactory;
    EXPECT_EQ(GetClassObject(rclsid, IidOf<IClassFactory>(),
                             reinterpret_cast<void**>(spFactory.Receive())),
              S_OK);
    return spFactory;
  }
  template <class I>
  CComPtr<I> Create(REFCLSID rclsid) const {
    CComPtr<I> sp;
    EXPECT_EQ(m_library.CreateInstance(rclsid, IidOf<I>(), reinterpret_cast<void**>(sp.Receive())),
              S_OK);
    return sp;
  }

 private:
  Platform::CComServerLibrary m_library;
};

// A local service for the library under test, in |dataDir|, named by TARVEX_CONFIG (with its
// login key): the library's host reads it at first use, so this runs before the library loads.
inline TarvexService::CLocalService* StartServiceForTheLibrary(const Platform::WString& dataDir) {
  TarvexService::CLocalService::SOptions options;
  options.strDataDir = Platform::JoinPath(dataDir, UploadE2E::W("service"));
  options.uUin = UploadE2E::kUin;
  options.strLoginKey = UploadE2E::kLoginKey;
  auto* pService = new TarvexService::CLocalService(options);
  const Platform::WString config = Platform::JoinPath(dataDir, UploadE2E::W("client.json"));
  EXPECT_TRUE(pService->Start() && pService->WriteClientConfig(config, true) &&
              Platform::SetEnv("TARVEX_CONFIG", UploadE2E::U(config)));
  return pService;
}

// What the library's test suites share for the whole program: the service (started first, so
// that the library's host reads its configuration) and the library itself. Never freed: the
// library's singletons live until the process ends, as in a client.
struct SLibraryUnderTest {
  UploadE2E::CTempFolder* pData = nullptr;
  TarvexService::CLocalService* pService = nullptr;
  CLoadedModule* pModule = nullptr;

  void Start(const std::string& strLibrary) {
    pData = new UploadE2E::CTempFolder(OLESTR("tarvex-module-"));
    pService = StartServiceForTheLibrary(pData->Path());
    pModule = new CLoadedModule;
    std::string strWhy;
    ASSERT_TRUE(pModule->Load(strLibrary, &strWhy)) << strWhy;
  }
  // Stops and frees the service and its folder; the library stays.
  void Stop() {
    if (pService != nullptr) pService->Stop();
    delete pService;
    pService = nullptr;
    delete pData;
    pData = nullptr;
  }
};

#if defined(_WIN32)
inline constexpr char kLibraryFile[] = "TarvexUpload.dll";  // next to the test program
#else
inline constexpr char kLibraryFile[] = TVX_MODULE_PATH;
#endif

// The one library under test of the program. The library's host reads its configuration once, at
// first use, so every suite uses the same library and service: the first suite that needs them
// starts them (StartLibrary), and they stop when the program's tests end.
inline SLibraryUnderTest& TheLibrary() {
  static SLibraryUnderTest s_lib;
  return s_lib;
}
inline void StartLibrary() {
  if (TheLibrary().pModule == nullptr) TheLibrary().Start(kLibraryFile);
}

class CLibraryEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { TheLibrary().Stop(); }
};
inline ::testing::Environment* const g_pLibraryEnvironment =
    ::testing::AddGlobalTestEnvironment(new CLibraryEnvironment);

// Starts an upload of |path| through the library's model with |sink| advised, and once its
// transfer has begun lets go of every client reference: the sink, the model, the class object.
// The service holds two block replies back so that the transfer is still running then.
inline LONG StartUploadAndLetGo(const CLoadedModule& module, TarvexService::CLocalService& service,
                                UploadE2E::CEventSink& sink, const Platform::WString& path) {
  TarvexService::SFaults faults;
  faults.delay.nTimes = 2;
  faults.delay.nMs = 300;
  service.SetFaults(faults);
  LONG nId = 0;
  CComPtr<IUploadModel> spModel = module.Create<IUploadModel>(CLSID_UploadModel);
  EXPECT_TRUE(spModel);
  if (!spModel) return 0;
  EXPECT_EQ(sink.DispEventAdvise(spModel), S_OK);
  EXPECT_EQ(spModel->AddTask(CComBSTR(path), &nId), S_OK);
  LONG nResult = 0;
  EXPECT_EQ(spModel->StartTask(nId, &nResult), S_OK);
  EXPECT_TRUE(
      UploadE2E::PumpUntil([&] { return sink.CountEvents(nId, EVENT_UPLOAD_TRANSFER_BEGIN) > 0; }));
  sink.DispEventUnadvise();
  return nId;
}

// With no client reference left the library still says it cannot unload while the upload runs,
// and says it can once the upload has ended whole.
inline void ExpectUnloadOnlyAfterTheUpload(const CLoadedModule& module,
                                           TarvexService::CLocalService& service) {
  EXPECT_EQ(module.CanUnloadNow(), S_FALSE) << "no client reference is left, but the upload runs";
  // The relayed end of the finished transfer deletes the task and its threads.
  EXPECT_TRUE(UploadE2E::PumpUntil([&] { return module.CanUnloadNow() == S_OK; }));
  EXPECT_GE(service.GetFaultCounts().nDelayedReplies, 1);
  const auto blocks = service.RecentBlockHeaders();
  ASSERT_FALSE(blocks.empty());
  const TarvexService::SVerdict verdict = service.UploadVerdict(blocks.back().strVid);
  EXPECT_TRUE(verdict.bComplete && verdict.bMd5Match && verdict.bSha1Match)
      << "the library could unload only after the upload had ended";
  service.SetFaults({});
}

}  // namespace ModuleTesting
