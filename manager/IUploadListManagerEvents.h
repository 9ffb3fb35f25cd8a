// _IUploadListManagerEvents: the events of UploadListManger, fired to every connected sink on the
// owner thread. There is no dispid 8 and no 19. Items travel as IDispatch.
#pragma once

#include "platform/ComTypes.h"
#include "platform/DispatchImpl.h"

#define TVX_DIID_IUPLOADLISTMANAGEREVENTS_TEXT "{722E7318-0C17-48A1-A131-A1E1D3B4D1F3}"

inline constexpr IID DIID__IUploadListManagerEvents =
    TvxGuidFromString(TVX_DIID_IUPLOADLISTMANAGEREVENTS_TEXT);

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
    UploadListManagerEvents::Item("OnUploadFileStart", 1),
    UploadListManagerEvents::Item("OnUploadFileFinish", 2),
    UploadListManagerEvents::Item("OnUploadFileError", 3),
    UploadListManagerEvents::None("OnUploadFileDelete", 4),
    UploadListManagerEvents::Item("OnUploadFileStatusChange", 5),
    UploadListManagerEvents::None("OnUploadFileCheckChange", 6),
    UploadListManagerEvents::None("OnUpdateUploadFileList", 7),
    UploadListManagerEvents::None("OnUploadVideoCheckChange", 9),
    UploadListManagerEvents::None("OnNeedRequestUploadVideos", 10),
    UploadListManagerEvents::Long("OnUploadVideoDataLoadStatus", 11, "nStatus"),
    UploadListManagerEvents::Long("OnDeleteUploadResult", 12, "nResult"),
    UploadListManagerEvents::Long("OnUploadSortTypeChange", 13, "nSortType"),
    UploadListManagerEvents::None("OnAddVideosToAlbum", 14),
    UploadListManagerEvents::Long("OnMoveVideoToAlbumResult", 15, "nResult"),
    UploadListManagerEvents::Long("OnManualReleaseResult", 16, "nResult"),
    UploadListManagerEvents::Item("OnUpdateVideoItem", 17),
    // Declared with an item, fired without one.
    UploadListManagerEvents::Item("OnRequestAlbumFail", 18),
    UploadListManagerEvents::Long("OnUploadAlbumListLoadStatus", 20, "nStatus"),
    UploadListManagerEvents::Long("OnAlbumVideoListLoadStatus", 21, "nStatus"),
    UploadListManagerEvents::Long("OnDeleteAlbumResult", 22, "nResult"),
    {"OnRecommendVideoResult",
     23,
     Platform::DispKind::kMethod,
     nullptr,
     {Platform::DispIn("nResult", VT_I4), Platform::DispIn("nRemainCount", VT_I4)}},
};
