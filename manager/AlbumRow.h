// One album of the account's album list as a reader shows it: its id, title, creation date and
// counts, read through the manager's interface. The page server and the tool show the same row.
#pragma once

#include <string>

#include "manager/IUploadListManger.h"
#include "uploadlist/IUploadList.h"

struct SAlbumRow {
  std::string strCid;  // all texts UTF-8
  std::string strTitle;
  std::string strCreated;
  int nVideos = 0;
  int nPlays = 0;

  // The album |pItem| of |manager|'s album list; empty texts and zero counts for what the
  // manager does not give.
  static SAlbumRow FromItem(IUploadListManger& manager, IUploadList* pItem);
};
