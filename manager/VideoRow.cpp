/*
 * Copies what the manager reports about one video item into a plain SVideoRow, turning its UTF-16
 * texts into UTF-8.
 */
#include "manager/VideoRow.h"

#include "platform/ComBstr.h"
#include "platform/Text.h"

SVideoRow SVideoRow::FromItem(IUploadListManger& manager, IUploadList* pItem) {
  SVideoRow row;
  // A null item gives the default row, and the manager is not asked.
  if (pItem == nullptr) return row;
  CComBSTR bstrVid, bstrTitle, bstrViews, bstrComments;
  manager.GetUploadVideoVid(pItem, bstrVid.Receive());
  pItem->get_Name(bstrTitle.Receive());
  manager.GetUploadVideoViewCount(pItem, bstrViews.Receive());
  manager.GetUploadVideoCommentCount(pItem, bstrComments.Receive());
  // Start at 0 because the calls' results are not checked: one that writes nothing still leaves a
  // defined value.
  INT nStatus = 0, nRecommended = 0;
  manager.GetUploadFileStatus(pItem, &nStatus);
  manager.GetUploadVideoRecommendStatus(pItem, &nRecommended);
  row.strVid = Platform::Utf16ToUtf8(bstrVid.View());
  row.strTitle = Platform::Utf16ToUtf8(bstrTitle.View());
  row.strViews = Platform::Utf16ToUtf8(bstrViews.View());
  row.strComments = Platform::Utf16ToUtf8(bstrComments.View());
  row.nStatus = nStatus;
  row.nRecommended = nRecommended;
  return row;
}
