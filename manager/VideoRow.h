// One listed video (of the video page or of an album) as a reader shows it: its id, title,
// counts as the service gives them, status and whether it is recommended, read through the
// manager's interface. The page server and the tool show the same row.
#pragma once

#include <string>

#include "manager/IUploadListManger.h"
#include "uploadlist/IUploadList.h"

struct SVideoRow {
  std::string strVid;  // all texts UTF-8
  std::string strTitle;
  std::string strViews;
  std::string strComments;
  int nStatus = 0;
  int nRecommended = 0;

  // The listed video |pItem| of |manager|; empty texts and zeros for what the manager does not
  // give.
  static SVideoRow FromItem(IUploadListManger& manager, IUploadList* pItem);
};
