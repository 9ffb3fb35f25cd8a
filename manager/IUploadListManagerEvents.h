// _IUploadListManagerEvents: the events of UploadListManger, fired to every connected sink on the
// owner thread. There is no dispid 8 and no 19. Items travel as IDispatch.
#pragma once

#include "platform/ComTypes.h"
#include "platform/DispatchImpl.h"

#define TVX_DIID_IUPLOADLISTMANAGEREVENTS_TEXT "{722E7318-0C17-48A1-A131-A1E1D3B4D1F3}"

inline constexpr IID DIID__IUploadListManagerEvents =
    TvxGuidFromString(TVX_DIID_IUPLOADLISTMANAGEREVENTS_TEXT);

// The events' dispids: the member table below and the firing proxy are built from these.
enum E_MANAGER_EVENT : DISPID {
  MANAGER_EVENT_UPLOAD_FILE_START = 1,
  MANAGER_EVENT_UPLOAD_FILE_FINISH = 2,
  MANAGER_EVENT_UPLOAD_FILE_ERROR = 3,
  MANAGER_EVENT_UPLOAD_FILE_DELETE = 4,
  MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE = 5,
  MANAGER_EVENT_UPLOAD_FILE_CHECK_CHANGE = 6,
  MANAGER_EVENT_UPDATE_UPLOAD_FILE_LIST = 7,
  MANAGER_EVENT_UPLOAD_VIDEO_CHECK_CHANGE = 9,
  MANAGER_EVENT_NEED_REQUEST_UPLOAD_VIDEOS = 10,
  MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS = 11,
  MANAGER_EVENT_DELETE_UPLOAD_RESULT = 12,
  MANAGER_EVENT_UPLOAD_SORT_TYPE_CHANGE = 13,
  MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM = 14,
  MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT = 15,
  MANAGER_EVENT_MANUAL_RELEASE_RESULT = 16,
  MANAGER_EVENT_UPDATE_VIDEO_ITEM = 17,
  MANAGER_EVENT_REQUEST_ALBUM_FAIL = 18,
  MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS = 20,
  MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS = 21,
  MANAGER_EVENT_DELETE_ALBUM_RESULT = 22,
  MANAGER_EVENT_RECOMMEND_VIDEO_RESULT = 23,
};

// The argument of OnUploadVideoDataLoadStatus, OnUploadAlbumListLoadStatus and
// OnAlbumVideoListLoadStatus.
enum E_LOAD_STATUS : LONG {
  LOAD_STATUS_APPLIED = 1,    // a reply has been applied to the list
  LOAD_STATUS_REQUESTED = 2,  // the list has been emptied for a new request
  LOAD_STATUS_EMPTY = 3,      // the reply holds no entry
  LOAD_STATUS_FAILED = 4,     // the request or its reply failed
};

// The argument of OnMoveVideoToAlbumResult.
enum E_MOVE_RESULT : LONG {
  MOVE_RESULT_ADDED = 1,
  MOVE_RESULT_ADD_FAILED = 2,
  MOVE_RESULT_REMOVED = 3,
  MOVE_RESULT_REMOVE_FAILED = 4,
};

// The argument of OnDeleteUploadResult.
enum E_DELETE_RESULT : LONG {
  DELETE_RESULT_FAILED = 0,
  DELETE_RESULT_DELETED = 1,
};

// The argument of OnDeleteAlbumResult.
enum E_DELETE_ALBUM_RESULT : LONG {
  DELETE_ALBUM_RESULT_DELETED = 3,
  DELETE_ALBUM_RESULT_FAILED = 4,
};

// The first argument of OnRecommendVideoResult.
enum E_RECOMMEND_RESULT : LONG {
  RECOMMEND_RESULT_NONE_ELIGIBLE = 0,  // nothing selected could be recommended; no request
  RECOMMEND_RESULT_FAILED = 1,
  RECOMMEND_RESULT_LIMIT_REACHED = 2,   // adding refused with "em" -10
  RECOMMEND_RESULT_ALREADY_MARKED = 3,  // refused, but some were already and are now marked
  RECOMMEND_RESULT_ADDED = 4,           // the second argument: the recommendations left
  RECOMMEND_RESULT_REMOVED = 5,         // the same
};

// The argument of OnManualReleaseResult.
enum E_RELEASE_RESULT : LONG {
  RELEASE_RESULT_FAILED = 0,
  RELEASE_RESULT_RELEASED = 1,
};

// What a change event (OnDeleteUploadResult, OnMoveVideoToAlbumResult, OnManualReleaseResult,
// OnRecommendVideoResult, OnDeleteAlbumResult) carries when its request went out and no reply
// came back: the service may have made the change, so it is neither done nor refused.
enum E_WEB_CHANGE_RESULT : LONG {
  WEB_CHANGE_NO_REPLY = -1,
};

namespace UploadListManagerEvents {

using Platform::DispIn;
using Platform::DispKind;
using Platform::DispMemberInfo;

constexpr DispMemberInfo Item(const char* pszName, DISPID id) {
  return {pszName, id, DispKind::kMethod, nullptr, {DispIn("pItem", VT_DISPATCH)}};
}
constexpr DispMemberInfo None(const char* pszName, DISPID id) {
  return {pszName, id, DispKind::kMethod, nullptr, {}};
}
constexpr DispMemberInfo Long(const char* pszName, DISPID id, const char* pszParam) {
  return {pszName, id, DispKind::kMethod, nullptr, {DispIn(pszParam, VT_I4)}};
}

}  // namespace UploadListManagerEvents

// The dispinterface as the type library declares it; a description (no invokers), checked
// against the library by the module tests.
inline constexpr Platform::DispMemberInfo kUploadListManagerEventsMembers[] = {
    UploadListManagerEvents::Item("OnUploadFileStart", MANAGER_EVENT_UPLOAD_FILE_START),
    UploadListManagerEvents::Item("OnUploadFileFinish", MANAGER_EVENT_UPLOAD_FILE_FINISH),
    UploadListManagerEvents::Item("OnUploadFileError", MANAGER_EVENT_UPLOAD_FILE_ERROR),
    UploadListManagerEvents::None("OnUploadFileDelete", MANAGER_EVENT_UPLOAD_FILE_DELETE),
    UploadListManagerEvents::Item("OnUploadFileStatusChange",
                                  MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE),
    UploadListManagerEvents::None("OnUploadFileCheckChange",
                                  MANAGER_EVENT_UPLOAD_FILE_CHECK_CHANGE),
    UploadListManagerEvents::None("OnUpdateUploadFileList", MANAGER_EVENT_UPDATE_UPLOAD_FILE_LIST),
    UploadListManagerEvents::None("OnUploadVideoCheckChange",
                                  MANAGER_EVENT_UPLOAD_VIDEO_CHECK_CHANGE),
    UploadListManagerEvents::None("OnNeedRequestUploadVideos",
                                  MANAGER_EVENT_NEED_REQUEST_UPLOAD_VIDEOS),
    UploadListManagerEvents::Long("OnUploadVideoDataLoadStatus",
                                  MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS, "nStatus"),
    UploadListManagerEvents::Long("OnDeleteUploadResult", MANAGER_EVENT_DELETE_UPLOAD_RESULT,
                                  "nResult"),
    UploadListManagerEvents::Long("OnUploadSortTypeChange", MANAGER_EVENT_UPLOAD_SORT_TYPE_CHANGE,
                                  "nSortType"),
    UploadListManagerEvents::None("OnAddVideosToAlbum", MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM),
    UploadListManagerEvents::Long("OnMoveVideoToAlbumResult",
                                  MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT, "nResult"),
    UploadListManagerEvents::Long("OnManualReleaseResult", MANAGER_EVENT_MANUAL_RELEASE_RESULT,
                                  "nResult"),
    UploadListManagerEvents::Item("OnUpdateVideoItem", MANAGER_EVENT_UPDATE_VIDEO_ITEM),
    // Declared with an item, fired without one.
    UploadListManagerEvents::Item("OnRequestAlbumFail", MANAGER_EVENT_REQUEST_ALBUM_FAIL),
    UploadListManagerEvents::Long("OnUploadAlbumListLoadStatus",
                                  MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS, "nStatus"),
    UploadListManagerEvents::Long("OnAlbumVideoListLoadStatus",
                                  MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS, "nStatus"),
    UploadListManagerEvents::Long("OnDeleteAlbumResult", MANAGER_EVENT_DELETE_ALBUM_RESULT,
                                  "nResult"),
    {"OnRecommendVideoResult",
     MANAGER_EVENT_RECOMMEND_VIDEO_RESULT,
     Platform::DispKind::kMethod,
     nullptr,
     {Platform::DispIn("nResult", VT_I4), Platform::DispIn("nRemainCount", VT_I4)}},
};
