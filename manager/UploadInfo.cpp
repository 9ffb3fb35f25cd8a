/*
 * Moves upload digests and placement between an SUploadInfo and either a list item or a stored
 * record. Item text goes by attribute name through ItemAttrAccess, the port through the item's
 * integer calls; records are copied member by member. A new field needs a line in all four
 * conversions, or one direction silently drops it.
 */
#include "manager/UploadInfo.h"

#include "manager/IUploadListManger.h"
#include "manager/ItemAttr.h"
#include "manager/ItemAttrAccess.h"
#include "platform/ComBstr.h"

namespace {

// Does not check |pItem|; FromItem rules out null before the first call.
Platform::WString TextOf(IUploadList* pItem, const OLECHAR* pszName) {
  return ItemAttrAccess::GetText(pItem, pszName).Str();
}

}  // namespace

SUploadInfo SUploadInfo::FromItem(IUploadList* pItem) {
  SUploadInfo info;
  if (pItem == nullptr) return info;
  info.strMd5 = TextOf(pItem, ItemAttr::kMd5);
  info.strSha1 = TextOf(pItem, ItemAttr::kSha1);
  info.strVid = TextOf(pItem, ItemAttr::kVid);
  info.strCheckKey = TextOf(pItem, ItemAttr::kCheckKey);
  info.strServerName = TextOf(pItem, ItemAttr::kServerName);
  // Stays 0 if the call below writes nothing.
  INT nPort = 0;
  pItem->GetAttributeInt(CComBSTR(ItemAttr::kServerPort), &nPort, 0);
  info.nServerPort = nPort;
  info.strFid = TextOf(pItem, ItemAttr::kFid);
  return info;
}

SUploadInfo SUploadInfo::FromRecord(const SStoredUploadItem& record) {
  SUploadInfo info;
  info.strMd5 = record.strMd5;
  info.strSha1 = record.strSha1;
  info.strVid = record.strVid;
  info.strCheckKey = record.strCheckKey;
  info.strServerName = record.strServerName;
  // A record's -1 (no port stored) passes through unchanged, so ToItem would write -1 too.
  info.nServerPort = record.nServerPort;
  info.strFid = record.strFid;
  return info;
}

void SUploadInfo::ToItem(IUploadList* pItem, unsigned uParts) const {
  if (pItem == nullptr) return;
  if ((uParts & kMd5) != 0) ItemAttrAccess::SetText(pItem, ItemAttr::kMd5, CComBSTR(strMd5));
  if ((uParts & kSha1) != 0) ItemAttrAccess::SetText(pItem, ItemAttr::kSha1, CComBSTR(strSha1));
  // Placement is written whole or not at all: |uParts| 3 stops here after both digests, 5 skips
  // only the SHA-1. Unselected attributes keep their values, while selected empty fields are still
  // written.
  if ((uParts & kPlacement) == 0) return;
  ItemAttrAccess::SetText(pItem, ItemAttr::kVid, CComBSTR(strVid));
  ItemAttrAccess::SetText(pItem, ItemAttr::kCheckKey, CComBSTR(strCheckKey));
  ItemAttrAccess::SetText(pItem, ItemAttr::kServerName, CComBSTR(strServerName));
  pItem->SetAttributeInt(CComBSTR(ItemAttr::kServerPort), nServerPort);
  ItemAttrAccess::SetText(pItem, ItemAttr::kFid, CComBSTR(strFid));
}

// Leaves the record's status, error code, path, size and time untouched.
void SUploadInfo::ToRecord(SStoredUploadItem& record) const {
  record.strMd5 = strMd5;
  record.strSha1 = strSha1;
  record.strVid = strVid;
  record.strCheckKey = strCheckKey;
  record.strServerName = strServerName;
  record.nServerPort = nServerPort;
  record.strFid = strFid;
}
