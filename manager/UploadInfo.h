// What an upload learns and keeps across runs: the file's two digests and where the service
// placed the upload (video id, check key, server, port, file id). An item, the model's task info
// node (same attribute names) and a stored record each carry it; these are its one set of
// conversions.
#pragma once

#include "manager/UploadListFile.h"
#include "platform/ComTypes.h"
#include "uploadlist/IUploadList.h"

struct SUploadInfo {
  // Which of the fields a copy carries.
  enum EPart : unsigned {
    kMd5 = 1u << 0,
    kSha1 = 1u << 1,
    kPlacement = 1u << 2,  // video id, check key, server name and port, file id
    kAll = kMd5 | kSha1 | kPlacement,
  };

  Platform::WString strMd5;
  Platform::WString strSha1;
  Platform::WString strVid;
  Platform::WString strCheckKey;
  Platform::WString strServerName;
  LONG nServerPort = 0;
  Platform::WString strFid;

  // The attributes of |pItem|; empty (port 0) for a null item.
  static SUploadInfo FromItem(IUploadList* pItem);
  static SUploadInfo FromRecord(const SStoredUploadItem& record);
  // Writes the fields of |uParts| to |pItem|'s attributes (nothing for a null item).
  void ToItem(IUploadList* pItem, unsigned uParts = kAll) const;
  void ToRecord(SStoredUploadItem& record) const;
};
