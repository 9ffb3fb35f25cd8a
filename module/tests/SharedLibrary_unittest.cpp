// libTarvexUpload.so as a Linux host sees it: loaded with dlopen, asked for class objects through
// DllGetClassObject, and unloadable only when no object, lock or thread of it is left.
#include <gtest/gtest.h>

#include <string>

#include "module/tests/ModuleTestSupport.h"
#include "platform/ComPtr.h"
#include "platform/Environment.h"
#include "service/LocalService.h"
#include "upload/IUploadModel.h"
#include "upload/tests/UploadModelE2ETestSupport.h"
#include "uploadlist/IUploadList.h"

namespace {

using UploadE2E::W;

// The library, loaded once for the whole program: the host configuration it reads at first use
// must already name the test's service.
class SharedLibraryTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The reference below is bound earlier, during
  // static initialization, so it must not be used to reach the module until this has run.
  static void SetUpTestSuite() { ModuleTesting::StartLibrary(); }

  static inline ModuleTesting::SLibraryUnderTest& s_lib = ModuleTesting::TheLibrary();
};

// (That nothing else is exported is checked on the library file itself.)
TEST_F(SharedLibraryTest, RegistrationWritesNothingAndSucceeds) {
  EXPECT_EQ(s_lib.pModule->Register(), S_OK);
  EXPECT_EQ(s_lib.pModule->Unregister(), S_OK);
}

TEST_F(SharedLibraryTest, ClassObjectsNodesPerCallOneModelNoUnknownClass) {
  CComPtr<IUploadList> spA = s_lib.pModule->Create<IUploadList>(CLSID_UploadList);
  CComPtr<IUploadList> spB = s_lib.pModule->Create<IUploadList>(CLSID_UploadList);
  ASSERT_TRUE(spA && spB);
  EXPECT_FALSE(ComSameObject(spA, spB));
  // Compares the addresses of the class objects themselves, not of anything they create.
  EXPECT_EQ(s_lib.pModule->Factory(CLSID_UploadList).Get(),
            s_lib.pModule->Factory(CLSID_UploadList).Get())
      << "one class object for the life of the library";

  CComPtr<IUploadModel> spModel = s_lib.pModule->Create<IUploadModel>(CLSID_UploadModel);
  CComPtr<IUploadModel> spAgain = s_lib.pModule->Create<IUploadModel>(CLSID_UploadModel);
  ASSERT_TRUE(spModel && spAgain);
  EXPECT_TRUE(ComSameObject(spModel, spAgain)) << "the model is a singleton";
  // Starts as a non-null marker, so the null check below proves that the failing call cleared the
  // out parameter.
  void* pv = reinterpret_cast<void*>(1);
  // Passing spA as the outer object asks for aggregation. The request is for IUnknown, the one
  // interface COM allows there, so the refusal can't be blamed on the interface id.
  EXPECT_EQ(s_lib.pModule->Factory(CLSID_UploadModel)->CreateInstance(spA, IidOf<IUnknown>(), &pv),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(pv, nullptr);

  pv = reinterpret_cast<void*>(1);
  // An interface id is a well-formed GUID but names no class, which makes it a fitting unknown
  // class id.
  EXPECT_EQ(s_lib.pModule->GetClassObject(IID_IUploadModel, IidOf<IClassFactory>(), &pv),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(pv, nullptr);
}

TEST_F(SharedLibraryTest, CanUnloadOnlyWithoutObjectsLocksOrRunningUploads) {
  // Holds only if earlier tests have dropped their objects; theirs are locals released at the end
  // of each test.
  ASSERT_EQ(s_lib.pModule->CanUnloadNow(), S_OK);
  {
    // The inner scope releases the node before the next check expects S_OK again.
    CComPtr<IUploadList> spNode = s_lib.pModule->Create<IUploadList>(CLSID_UploadList);
    ASSERT_TRUE(spNode);
    EXPECT_EQ(s_lib.pModule->CanUnloadNow(), S_FALSE) << "a client holds a node";
  }
  EXPECT_EQ(s_lib.pModule->CanUnloadNow(), S_OK);
  {
    CComPtr<IClassFactory> spFactory = s_lib.pModule->Factory(CLSID_UploadList);
    // Lock calls are counted, so the FALSE call must balance this one or the library stays loaded.
    ASSERT_EQ(spFactory->LockServer(TRUE), S_OK);
    EXPECT_EQ(s_lib.pModule->CanUnloadNow(), S_FALSE) << "the server is locked";
    ASSERT_EQ(spFactory->LockServer(FALSE), S_OK);
  }
  EXPECT_EQ(s_lib.pModule->CanUnloadNow(), S_OK);

  UploadE2E::CTempFolder files(OLESTR("tarvex-module-"));
  const Platform::WString path = Platform::JoinPath(files.Path(), W("clip.bin"));
  {
    Platform::CFile file;
    ASSERT_TRUE(file.Open(path, Platform::FileMode::CreateTruncate));
    // 3 * 1048576 + 17 = 3145745 bytes, so the content does not end on a whole megabyte.
    const std::string content = UploadE2E::MakeContent(3 * 1024 * 1024 + 17, 7);
    ASSERT_EQ(file.Write(content.data(), content.size()),
              static_cast<std::int64_t>(content.size()));
  }
  // Declared outside any inner scope, so the sink and the folder both outlive the upload that the
  // last call waits for.
  UploadE2E::CEventSink sink;
  // A positive result is needed before going on: without a started upload the final check would
  // have nothing to wait for.
  ASSERT_GT(ModuleTesting::StartUploadAndLetGo(*s_lib.pModule, *s_lib.pService, sink, path), 0);
  ModuleTesting::ExpectUnloadOnlyAfterTheUpload(*s_lib.pModule, *s_lib.pService);
}

}  // namespace
