// The list store on its own, with a list and timers of the test's: saves coalesce on one timer,
// the file is merged once per sign-in, and a second store of the account neither reads nor
// writes it.
#include "manager/UploadListStore.h"

#include <gtest/gtest.h>

#include <map>

#include "host/tests/HostTestSupport.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace {

class CFakeList final : public IUploadListStoreCallback {
 public:
  bool HasFileList() override { return true; }
  void WriteRecords(CUploadListText& text) override {
    ++m_nListed;
    for (const SStoredUploadItem& record : m_records) text.Add(record);
  }
  bool MergeRecords(const std::vector<SStoredUploadItem>& records) override {
    m_merges.push_back(records);
    const bool bHad = !m_records.empty();
    m_records.insert(m_records.end(), records.begin(), records.end());
    return bHad;
  }
  LONG SetStoreTimer(DWORD dwMs) override {
    m_timers[++m_lLastId] = dwMs;
    return m_lLastId;
  }
  void KillStoreTimer(LONG lTimerId) override { m_timers.erase(lTimerId); }

  std::vector<SStoredUploadItem> m_records;
  std::vector<std::vector<SStoredUploadItem>> m_merges;
  std::map<LONG, DWORD> m_timers;  // the live ones
  LONG m_lLastId = 0;
  int m_nListed = 0;
};

SStoredUploadItem Record(const char* pszPath) {
  SStoredUploadItem record;
  record.strFilePath = Platform::Utf8ToUtf16(pszPath);
  record.nStatus = 100;
  return record;
}

class UploadListStoreTest : public HostTest::CHostTest {
 protected:
  // The store's lock is let go before the folder goes: on Windows a held file stays.
  void TearDown() override {
    m_store.SignOut();
    CHostTest::TearDown();
  }
  std::vector<SStoredUploadItem> OnDisk(const Platform::WString& strPath) {
    std::vector<SStoredUploadItem> records;
    EXPECT_TRUE(CUploadListFile::Load(strPath, records));
    return records;
  }

  CFakeList m_list;
  CUploadListStore m_store{m_list};
};

TEST_F(UploadListStoreTest, ChangesAreSavedOnceOnOneTimerAndFlushRunsItAtOnce) {
  m_store.ScheduleSave();
  EXPECT_TRUE(m_list.m_timers.empty()) << "nobody signed in: nothing to save";
  m_store.SignIn(OLESTR("20001"));
  m_list.m_records = {Record("/q/a")};
  m_store.ScheduleSave();
  m_store.ScheduleSave();
  ASSERT_EQ(m_list.m_timers.size(), 1U);
  EXPECT_EQ(m_list.m_timers.begin()->second, CUploadListStore::kSaveDelayMs);
  EXPECT_FALSE(m_store.OnTimer(m_list.m_lLastId + 1)) << "another timer of the owner";
  EXPECT_EQ(m_list.m_nListed, 0);
  EXPECT_TRUE(m_store.OnTimer(m_list.m_lLastId));
  EXPECT_TRUE(m_list.m_timers.empty());
  EXPECT_EQ(m_list.m_nListed, 1);
  ASSERT_EQ(OnDisk(m_store.Path()).size(), 1U);

  m_list.m_records.push_back(Record("/q/b"));
  m_store.ScheduleSave();
  m_store.Flush();
  EXPECT_TRUE(m_list.m_timers.empty());
  EXPECT_EQ(OnDisk(m_store.Path()).size(), 2U);
  m_store.Flush();
  EXPECT_EQ(m_list.m_nListed, 2) << "nothing was scheduled";
}

TEST_F(UploadListStoreTest, TheFileIsMergedOncePerSignInAndSignOutSavesAndLetsGo) {
  m_store.SignIn(OLESTR("20001"));
  const Platform::WString strPath = m_store.Path();
  ASSERT_FALSE(strPath.empty());
  ASSERT_TRUE(CUploadListFile::Save(strPath, {Record("/q/stored")}));
  m_list.m_records = {Record("/q/early")};  // added before sign-in
  m_store.Load();
  ASSERT_EQ(m_list.m_merges.size(), 1U);
  EXPECT_EQ(m_list.m_merges[0].size(), 1U);
  // The early item is in no file yet: the merged list is written at once.
  EXPECT_EQ(OnDisk(strPath).size(), 2U);
  m_store.Load();
  m_store.SignIn(OLESTR("20001"));
  m_store.Load();
  EXPECT_EQ(m_list.m_merges.size(), 1U) << "the same sign-in merges once";

  m_list.m_records.push_back(Record("/q/late"));
  m_store.ScheduleSave();
  m_store.SignOut();
  EXPECT_TRUE(m_list.m_timers.empty());
  EXPECT_EQ(OnDisk(strPath).size(), 3U);
  EXPECT_TRUE(m_store.Path().empty());
  EXPECT_EQ(m_store.Save(), S_OK) << "nobody signed in: nothing to write";
  EXPECT_EQ(OnDisk(strPath).size(), 3U);
}

TEST_F(UploadListStoreTest, ASecondStoreOfTheAccountNeitherLoadsNorSaves) {
  m_store.SignIn(OLESTR("20001"));
  m_list.m_records = {Record("/q/a")};
  ASSERT_EQ(m_store.Save(), S_OK);
  CFakeList other;
  CUploadListStore second(other);
  second.SignIn(OLESTR("20001"));
  EXPECT_TRUE(second.Refused());
  EXPECT_FALSE(m_store.Refused());
  second.Load();
  EXPECT_TRUE(other.m_merges.empty());
  other.m_records = {Record("/q/x"), Record("/q/y")};
  EXPECT_EQ(second.Save(), E_FAIL);
  EXPECT_EQ(OnDisk(m_store.Path()).size(), 1U);
  // Once the holder lets go, a new sign-in of the second gets the list.
  m_store.SignOut();
  second.SignOut();
  second.SignIn(OLESTR("20001"));
  EXPECT_FALSE(second.Refused());
  second.Load();
  EXPECT_EQ(other.m_merges.size(), 1U);
}

// An unreadable file is never written over: the first save keeps it aside.
TEST_F(UploadListStoreTest, AnUnreadableFileIsKeptAsideBeforeASave) {
  m_store.SignIn(OLESTR("20001"));
  const Platform::WString strPath = m_store.Path();
  {
    Platform::CFile file;
    ASSERT_TRUE(file.Open(strPath, Platform::FileMode::CreateTruncate));
    const std::string strCut = "<tarvex><list><item";
    ASSERT_EQ(file.Write(strCut.data(), strCut.size()), static_cast<std::int64_t>(strCut.size()));
  }
  m_store.Load();
  EXPECT_TRUE(m_list.m_merges.empty());
  m_list.m_records = {Record("/q/a")};
  ASSERT_EQ(m_store.Save(), S_OK);
  EXPECT_EQ(OnDisk(strPath).size(), 1U);
  int nAside = 0;
  for (const Platform::WString& strName :
       Platform::ListDirectory(strPath.substr(0, strPath.find_last_of(OLESTR("/\\")) + 1))) {
    if (strName.find(OLESTR(".bad.")) != Platform::WString::npos) ++nAside;
  }
  EXPECT_EQ(nAside, 1);
}

}  // namespace
