#include "manager/AlbumRow.h"

#include "platform/ComBstr.h"
#include "platform/Text.h"

SAlbumRow SAlbumRow::FromItem(IUploadListManger& manager, IUploadList* pItem) {
  SAlbumRow row;
  if (pItem == nullptr) return row;
  CComBSTR bstrCid, bstrTitle, bstrCreated;
  manager.GetUploadAlbumCid(pItem, bstrCid.Receive());
  pItem->get_Name(bstrTitle.Receive());
  manager.GetUploadalbumDate(pItem, bstrCreated.Receive());
  INT nVideos = 0, nPlays = 0;
  manager.GetUploadAlbumVideosCount(pItem, &nVideos);
  manager.GetUploadAlbumVideoPlayCount(pItem, &nPlays);
  row.strCid = Platform::Utf16ToUtf8(bstrCid.View());
  row.strTitle = Platform::Utf16ToUtf8(bstrTitle.View());
  row.strCreated = Platform::Utf16ToUtf8(bstrCreated.View());
  row.nVideos = nVideos;
  row.nPlays = nPlays;
  return row;
}
