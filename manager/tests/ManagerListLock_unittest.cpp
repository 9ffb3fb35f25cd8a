// One writer per account: a second manager signed in to an account whose list another holds
// neither loads nor saves it, and the holder's sign-out (or end) hands the list on.
#include "manager/tests/ManagerTestSupport.h"
#include "platform/FileLock.h"
#include "platform/Thread.h"

namespace ManagerTest {
namespace {

class ListLockTest : public ScriptedManagerTest {
 public:
  void TearDown() override {
    m_spSecond = nullptr;
    m_pSecond = nullptr;
    m_spSecondModel = nullptr;
    ScriptedManagerTest::TearDown();
  }
  // Another manager of the same account, over a scripted model of its own. A lock of this
  // process's is as much another holder as one of another process.
  void CreateSecond() {
    CComObject<CScriptedModel>* pModel = nullptr;
    ASSERT_EQ(CComObject<CScriptedModel>::CreateInstance(&pModel), S_OK);
    m_spSecondModel = static_cast<IUploadModel*>(pModel);
    NextModel() = m_spSecondModel;
    CComObject<CTestManager>* p = nullptr;
    ASSERT_EQ(CComObject<CTestManager>::CreateInstance(&p), S_OK);
    NextModel() = nullptr;
    m_spSecond = static_cast<IUploadListManger*>(p);
    m_pSecond = p;
  }
  LONG SecondItemCount() {
    CComPtr<IDispatch> spDisp;
    m_spSecond->GetUploadFileList(spDisp.Receive());
    CComPtr<IUploadList> spList = ComQuery<IUploadList>(spDisp);
    LONG n = 0;
    if (spList) spList->get_ChildCount(&n);
    return n;
  }
  std::string FileText() const { return ReadFile(U(ListFilePath())); }

  CComPtr<IUploadModel> m_spSecondModel;
  CComPtr<IUploadListManger> m_spSecond;
  CTestManager* m_pSecond = nullptr;
};

TEST_F(ListLockTest, SecondManagerOfTheAccountNeitherLoadsNorSavesTheList) {
  Host::CHostConfig::Instance().SetOnline(false);
  SignIn();
  AddBatch({W("/q/a"), W("/q/b")});
  ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);
  EXPECT_FALSE(m_pManager->IsUploadListRefused());
  const std::string strSaved = FileText();
  ASSERT_NE(strSaved.find("/q/b"), std::string::npos);

  CreateSecond();
  ASSERT_EQ(m_spSecond->OnLoginStateChange(1), S_OK);
  EXPECT_TRUE(m_pSecond->IsUploadListRefused());
  EXPECT_EQ(m_pSecond->GetListHolderProcess(), Platform::CurrentProcessId());
  EXPECT_EQ(SecondItemCount(), 0);  // not loaded
  // What it queues and saves does not replace the holder's list, and says it was not saved.
  ASSERT_EQ(m_spSecond->AddUploadFile(CComBSTR(OLESTR("/q/other")), 1), S_OK);
  EXPECT_EQ(m_spSecond->SaveUploadFileList(), E_FAIL);
  ASSERT_EQ(m_spSecond->OnLoginStateChange(0), S_OK);  // sign-out saves too
  EXPECT_EQ(FileText(), strSaved);

  // The holder goes on saving its own changes.
  AddBatch({W("/q/c")});
  ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);
  EXPECT_NE(FileText().find("/q/c"), std::string::npos);
  EXPECT_EQ(FileText().find("/q/other"), std::string::npos);
}

TEST_F(ListLockTest, HolderSignOutOrEndHandsTheListOn) {
  Host::CHostConfig::Instance().SetOnline(false);
  SignIn();
  AddBatch({W("/q/a")});
  SignIn();  // signed in again: still the holder
  EXPECT_FALSE(m_pManager->IsUploadListRefused());
  ASSERT_EQ(m_spManager->OnLoginStateChange(0), S_OK);

  CreateSecond();
  ASSERT_EQ(m_spSecond->OnLoginStateChange(1), S_OK);
  EXPECT_FALSE(m_pSecond->IsUploadListRefused());
  EXPECT_EQ(SecondItemCount(), 1);  // the first one's list, saved at its sign-out

  // The first signs in again while the second holds the list: refused. Once the second is gone
  // (its lock with it), the next sign-in holds the list again.
  ASSERT_EQ(m_spManager->OnLoginStateChange(1), S_OK);
  EXPECT_TRUE(m_pManager->IsUploadListRefused());
  EXPECT_EQ(Items().size(), 0u);
  m_spSecond = nullptr;
  m_pSecond = nullptr;
  ASSERT_EQ(m_spManager->OnLoginStateChange(0), S_OK);
  ASSERT_EQ(m_spManager->OnLoginStateChange(1), S_OK);
  EXPECT_FALSE(m_pManager->IsUploadListRefused());
  EXPECT_EQ(Items().size(), 1u);
}

// A killed holder leaves a lock file with its id and no lock: the next sign-in holds the list.
TEST_F(ListLockTest, StaleLockFileDoesNotRefuse) {
  const Platform::WString strLock = ListFilePath() + OLESTR(".lock");
  ASSERT_TRUE(Platform::CreateDirectories(W(m_strDir + "appdata/xml/0")));
  WriteFile("appdata/xml/0/KWUploadFile" + std::to_string(kUin) + ".xml.lock", "4194303\n");
  // And a temporary that a writer killed mid-save left.
  const std::string strTemp =
      "appdata/xml/0/KWUploadFile" + std::to_string(kUin) + ".xml.tmp.4194303.9";
  WriteFile(strTemp, "<half");
  SignIn();
  EXPECT_FALSE(m_pManager->IsUploadListRefused());
  EXPECT_EQ(Platform::FileLockHolder(strLock), Platform::CurrentProcessId());
  EXPECT_FALSE(Platform::FileExists(W(m_strDir + strTemp)));
  ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);
}

TEST_F(ListLockTest, RefusedManagerLeavesTheHoldersTemporariesAlone) {
  SignIn();
  const std::string strTemp = "appdata/xml/0/KWUploadFile" + std::to_string(kUin) + ".xml.tmp.1.2";
  WriteFile(strTemp, "<being written");
  CreateSecond();
  ASSERT_EQ(m_spSecond->OnLoginStateChange(1), S_OK);
  ASSERT_TRUE(m_pSecond->IsUploadListRefused());
  EXPECT_TRUE(Platform::FileExists(W(m_strDir + strTemp)));
}

}  // namespace
}  // namespace ManagerTest
