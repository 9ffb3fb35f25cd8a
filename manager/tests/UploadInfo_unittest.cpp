// The upload info's conversions: every field goes each way, and a partial copy touches only the
// fields it names (the model reports the digests and the placement at different times).
#include "manager/UploadInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "manager/UploadListManger.h"
#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/Text.h"
#include "uploadlist/UploadList.h"

namespace {

// Each text field gets its own prefix, so two swapped fields would show. The port is 8000 plus the
// tag's length: 8001 for "a", 8003 for "old", 8007 for "new-one". Tags that are to differ in every
// field need different lengths.
SUploadInfo Sample(const std::string& strTag) {
  const auto w = [&](const char* pszField) { return Platform::Utf8ToUtf16(pszField + strTag); };
  SUploadInfo info;
  info.strMd5 = w("md5-");
  info.strSha1 = w("sha1-");
  info.strVid = w("vid-");
  info.strCheckKey = w("key-");
  info.strServerName = w("host-");
  info.nServerPort = static_cast<LONG>(strTag.size()) + 8000;
  info.strFid = w("fid-");
  return info;
}

// Compares the seven fields that Sample fills. A new field has to be added in both places, or
// losing it would go unnoticed.
bool Same(const SUploadInfo& a, const SUploadInfo& b) {
  return a.strMd5 == b.strMd5 && a.strSha1 == b.strSha1 && a.strVid == b.strVid &&
         a.strCheckKey == b.strCheckKey && a.strServerName == b.strServerName &&
         a.nServerPort == b.nServerPort && a.strFid == b.strFid;
}

// Uses EXPECT_EQ because ASSERT_EQ returns without a value and does not compile in a function that
// returns one.
CComPtr<IUploadList> Node() {
  CComPtr<IUploadList> spNode;
  EXPECT_EQ(CUploadList::CreateNode(spNode.Receive()), S_OK);
  return spNode;
}

TEST(UploadInfoTest, EveryFieldGoesThroughAnItemAndARecord) {
  const SUploadInfo info = Sample("a");
  CComPtr<IUploadList> spItem = Node();
  info.ToItem(spItem);
  // Stored under the item attributes' own names, which the list and the model read.
  CComBSTR bstrCheckKey;
  // Read by attribute name and not through FromItem: a wrong name used for both writing and
  // reading would still round trip.
  spItem->GetAttributeBSTR(CComBSTR(ItemAttr::kCheckKey), bstrCheckKey.Receive(), nullptr);
  EXPECT_EQ(bstrCheckKey.Str(), info.strCheckKey);
  EXPECT_TRUE(Same(SUploadInfo::FromItem(spItem), info));
  SStoredUploadItem record;
  // Set beforehand so that a ToRecord that replaced the whole record would be caught.
  record.strFilePath = Platform::Utf8ToUtf16("/q/a");
  SUploadInfo::FromItem(spItem).ToRecord(record);
  EXPECT_EQ(record.strFilePath, Platform::Utf8ToUtf16("/q/a")) << "only the upload info is written";
  EXPECT_TRUE(Same(SUploadInfo::FromRecord(record), info));
  EXPECT_TRUE(Same(SUploadInfo::FromItem(nullptr), SUploadInfo{}));
}

TEST(UploadInfoTest, APartialCopyTouchesOnlyItsFields) {
  struct SCase {
    unsigned uParts;
    bool bMd5, bSha1, bPlacement;  // taken from the new info
  };
  const SCase kCases[] = {
      {SUploadInfo::kMd5, true, false, false},
      {SUploadInfo::kSha1, false, true, false},
      {SUploadInfo::kPlacement, false, false, true},
      {SUploadInfo::kAll, true, true, true},
  };
  const SUploadInfo oldInfo = Sample("old");
  const SUploadInfo newInfo = Sample("new-one");
  for (const SCase& c : kCases) {
    SCOPED_TRACE(c.uParts);
    CComPtr<IUploadList> spItem = Node();
    // The item first holds all the old values, so a field outside the named parts must still show
    // them after the second copy.
    oldInfo.ToItem(spItem);
    newInfo.ToItem(spItem, c.uParts);
    const SUploadInfo got = SUploadInfo::FromItem(spItem);
    EXPECT_EQ(got.strMd5, (c.bMd5 ? newInfo : oldInfo).strMd5);
    EXPECT_EQ(got.strSha1, (c.bSha1 ? newInfo : oldInfo).strSha1);
    // The placement is copied as one: video id, check key, server name, port and fid all come from
    // the same info.
    const SUploadInfo& placed = c.bPlacement ? newInfo : oldInfo;
    EXPECT_EQ(got.strVid, placed.strVid);
    EXPECT_EQ(got.strCheckKey, placed.strCheckKey);
    EXPECT_EQ(got.strServerName, placed.strServerName);
    EXPECT_EQ(got.nServerPort, placed.nServerPort);
    EXPECT_EQ(got.strFid, placed.strFid);
  }
}

}  // namespace
