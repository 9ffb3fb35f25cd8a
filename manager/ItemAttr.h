// The attribute names of the items and list nodes the manager hands the client.
#pragma once

#include "platform/ComTypes.h"

// Attribute names of the items and list nodes.
namespace ItemAttr {
inline constexpr const OLECHAR* kTaskId = OLESTR("UploadTaskId");
inline constexpr const OLECHAR* kFilePath = OLESTR("UploadFilePath");
inline constexpr const OLECHAR* kStatus = OLESTR("UploadFileStatus");
inline constexpr const OLECHAR* kEditStatus = OLESTR("UploadFileEditStatus");
inline constexpr const OLECHAR* kChecked = OLESTR("UploadFileItemChecked");
inline constexpr const OLECHAR* kPaused = OLESTR("UploadFileItemPaused");
inline constexpr const OLECHAR* kMd5Finish = OLESTR("UploadFileMd5Finish");
inline constexpr const OLECHAR* kShaFinish = OLESTR("UploadFileSHAFinish");
inline constexpr const OLECHAR* kErrorCode = OLESTR("UploadFileErrorCode");
inline constexpr const OLECHAR* kReEditStatus = OLESTR("UploadFileReEditStatus");
inline constexpr const OLECHAR* kMd5 = OLESTR("Md5");
inline constexpr const OLECHAR* kSha1 = OLESTR("Sha1");
inline constexpr const OLECHAR* kVid = OLESTR("Vid");
inline constexpr const OLECHAR* kCheckKey = OLESTR("CheckKey");
inline constexpr const OLECHAR* kServerName = OLESTR("ServerName");
inline constexpr const OLECHAR* kServerPort = OLESTR("ServerPort");
inline constexpr const OLECHAR* kFid = OLESTR("Fid");
inline constexpr const OLECHAR* kVideoTime = OLESTR("UploadVideoTime");
inline constexpr const OLECHAR* kVideoFinishTime = OLESTR("UploadVideoFinishTime");
inline constexpr const OLECHAR* kVideoTags = OLESTR("UploadVideoTags");
inline constexpr const OLECHAR* kVideoViewCount = OLESTR("UploadVideoViewCount");
inline constexpr const OLECHAR* kVideoCommentCount = OLESTR("UploadVideoCommentCount");
inline constexpr const OLECHAR* kVideoTargetId = OLESTR("UploadVideoTargetID");
inline constexpr const OLECHAR* kVideoPicUrl = OLESTR("UploadVideoPicUrl");
inline constexpr const OLECHAR* kShareUserNick = OLESTR("UploadShareUserNick");
inline constexpr const OLECHAR* kUncensoredCode = OLESTR("UploadVideoUncensoredCode");
inline constexpr const OLECHAR* kUncensoredShort = OLESTR("UploadVideoUncensoredShort");
inline constexpr const OLECHAR* kUncensoredFull = OLESTR("UploadVideoUncensoredFull");
inline constexpr const OLECHAR* kRecommendStatus = OLESTR("UploadVideoRecommendStatus");
inline constexpr const OLECHAR* kAlbumCid = OLESTR("AlbumCid");
inline constexpr const OLECHAR* kAlbumPicUrl = OLESTR("UploadAlbumPicUrl");
inline constexpr const OLECHAR* kAlbumDate = OLESTR("UploadAlbumDate");
inline constexpr const OLECHAR* kAlbumVideosCount = OLESTR("UploadAlbumVideosCount");
inline constexpr const OLECHAR* kAlbumVideoPlayCount = OLESTR("UploadAlbumVideoPlayCount");
inline constexpr const OLECHAR* kTotalCount = OLESTR("TotalCount");
// Not part of the client's attributes: the file's size and modification time when it was
// queued, so that a changed file drops the upload info it no longer matches.
inline constexpr const OLECHAR* kQueuedFileSize = OLESTR("QueuedFileSize");
inline constexpr const OLECHAR* kQueuedFileTime = OLESTR("QueuedFileTime");
}  // namespace ItemAttr
