// IWebPagesCallback: what the uploaded-video pages (CVideoPages) and the album pages
// (CAlbumPages) need of the manager that embeds them: the tree's lists, the local upload items,
// the review status of a video, the status poll, the web key and the client's events. Neither
// part reaches the other or the manager except through it.
//
// All of it runs on the manager's thread. The lists handed out may be null (no tree); each call
// fetches the list anew, so a cleared tree hands out its current children.
#pragma once

#include "manager/IUploadListManagerEvents.h"
#include "manager/ItemAttrAccess.h"
#include "manager/WebRequests.h"
#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/ComTypes.h"
#include "uploadlist/IUploadList.h"

class IWebPagesCallback {
 public:
  virtual CComPtr<IUploadList> VideoList() = 0;
  virtual CComPtr<IUploadList> AlbumList() = 0;
  virtual CComPtr<IUploadList> AlbumVideoList() = 0;
  // The local upload item of video |vid|, or null.
  virtual CComPtr<IUploadList> FindUploadFileItemByVid(Platform::WStringView vid) = 0;
  // Whether the client selected |pItem|: its "UploadFileItemChecked" is non-zero or unreadable.
  virtual bool IsItemChecked(IUploadList* pItem) = 0;
  // Service status |nStatus| of video |strVid| onto the local item, the listed video and the
  // album video of that id; |bFire|: the listed ones fire their update too.
  virtual void ApplyServerStatus(const Platform::WString& strVid, INT nStatus, bool bFire) = 0;
  // The review verdict |nCode| with its texts onto |pItem|.
  virtual void SetUncensored(IUploadList* pItem, INT nCode) = 0;
  virtual void StartStatusPoll() = 0;
  // Runs the local upload item |pItem| again.
  virtual void RetryUploadFileItem(IUploadList* pItem) = 0;
  // True when the web key has not arrived yet: the request of |eKind| is then made once it has.
  virtual bool DeferUntilWebKey(E_WEB_REQUEST eKind) = 0;
  // The first page of the album shown, fetched again (after a manual release from it).
  virtual void RefetchAlbumVideos() = 0;

  // The client's events, by their dispids.
  virtual void Fire(E_MANAGER_EVENT eEvent) = 0;
  virtual void Fire(E_MANAGER_EVENT eEvent, LONG nValue) = 0;
  virtual void Fire(E_MANAGER_EVENT eEvent, LONG nValue, LONG nValue2) = 0;
  virtual void FireItem(E_MANAGER_EVENT eEvent, IUploadList* pItem) = 0;

 protected:
  virtual ~IWebPagesCallback() = default;
};
