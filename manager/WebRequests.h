// The request kinds the manager sends to the video service's web interfaces, as one table, and
// the latest request of each kind. A new kind is one enum entry, one row and its handler: how a
// kind is sent, framed, logged and failed is read from its row, never from its place in the enum.
#pragma once

#include <array>
#include <cstddef>

#include "platform/ComTypes.h"

enum E_WEB_REQUEST : int {
  WEB_REQUEST_UPLOAD_VIDEOS = 0,
  WEB_REQUEST_UPLOAD_STATUS,
  WEB_REQUEST_DELETE_VIDEOS,
  WEB_REQUEST_ALBUM_FOLDERS,
  WEB_REQUEST_ALBUM_LIST,
  WEB_REQUEST_MOVE_VIDEOS,
  WEB_REQUEST_MANUAL_RELEASE,
  WEB_REQUEST_COMMENT_COUNT,
  WEB_REQUEST_ALBUM_VIDEOS,
  WEB_REQUEST_RECOMMEND,
  WEB_REQUEST_DELETE_ALBUM,
  WEB_REQUEST_REFRESH_VIDEO,
  WEB_REQUEST_CUSTOM_ORDER,
  WEB_REQUEST_KIND_COUNT,
};

// What becomes of a completed request's body.
enum class EWebReply {
  kIgnored,   // nothing waits on it
  kLogOnly,   // logged with the kind's own text, handled by nothing
  kJson,      // from the first "{" to the end
  kCallback,  // between "frameElement.callback(" and ");"
};

// What a request that got no reply (or could not be sent) tells the client.
enum class EWebFailEvent {
  kNothing,
  kVideoListLoad,  // OnUploadVideoDataLoadStatus(4)
  kDeleteVideos,   // OnDeleteUploadResult(0)
  kAlbumFolders,   // OnRequestAlbumFail()
  kAlbumListLoad,  // OnUploadAlbumListLoadStatus(4)
  kMoveVideos,     // OnMoveVideoToAlbumResult(2 after an add, 4 after a remove)
  kManualRelease,  // OnManualReleaseResult(0)
  kAlbumVideos,    // OnAlbumVideoListLoadStatus(4)
  kRecommend,      // OnRecommendVideoResult(1, 0)
  kDeleteAlbum,    // OnDeleteAlbumResult(4)
};

struct SWebRequestKind {
  E_WEB_REQUEST eKind;
  const OLECHAR* pszUrlKey;    // the host configuration's address template
  bool bPost;                  // else GET
  bool bToken;                 // the request token follows the values
  bool bVersion;               // then the protocol version
  const OLECHAR* pszEnterLog;  // the qualified name logged on entry, or null
  EWebReply eReply;
  bool bLogReply;             // the whole body is logged before its handler runs
  const OLECHAR* pszFailLog;  // logged with the body when the request fails, or null
  EWebFailEvent eFailure;
};

class CWebRequests {
 public:
  CWebRequests() { m_nIds.fill(-1); }

  // The row of |eKind|; every kind below WEB_REQUEST_KIND_COUNT has one.
  static const SWebRequestKind& Row(E_WEB_REQUEST eKind);

  // Sending a request of a kind replaces the kind's latest task id.
  void SetLatest(E_WEB_REQUEST eKind, int nTaskId) {
    m_nIds[static_cast<std::size_t>(eKind)] = nTaskId;
  }
  // -1 before the first request of the kind.
  int Latest(E_WEB_REQUEST eKind) const { return m_nIds[static_cast<std::size_t>(eKind)]; }
  // The kind whose latest request is |nTaskId|, or null: a superseded request, a kind whose
  // reply nobody waits on, and task id 0 are answered by nothing.
  const SWebRequestKind* Route(int nTaskId) const;

 private:
  std::array<int, WEB_REQUEST_KIND_COUNT> m_nIds{};
};
