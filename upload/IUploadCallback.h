// The task worker's owner: where a task's events and errors go from whichever of the task's
// threads raised them.
#pragma once

// Implemented by the upload model. Every operation may be called from any thread of a task and
// must only queue the notice for the owner thread and return at once (0); the worker relies on
// nothing of its own being called from inside. Notices of one calling thread are handled in the
// order that thread raised them.
class IUploadCallback {
 public:
  virtual ~IUploadCallback() = default;

  // An event of the task (EVENT_UPLOAD_... of upload/IUploadModel.h).
  virtual int OnTaskEvent(int nTaskId, int nEventId, int nParam1, int nParam2) = 0;
  // The worker is ready for its next request step: the owner answers by calling the worker's
  // StartRequestUploadInfo on the owner thread.
  virtual int OnTaskNeedUploadInfo(int nTaskId) = 0;
  // The task failed with (error type, error code) of upload/UploadErrors.h.
  virtual int OnTaskError(int nTaskId, int nErrorType, int nErrorCode) = 0;
};
