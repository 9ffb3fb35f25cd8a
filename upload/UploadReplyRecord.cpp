#include "upload/UploadReplyRecord.h"

#include "host/Basalt.h"

namespace UploadReply {

ERecord Take(const HttpEventRecord* pData, int& nTaskId, bool bBusy, const OLECHAR* pszWhere) {
  if (pData == nullptr) {
    LogToFile(OLESTR("[info][%s]查询失败，pData == NULL。"), pszWhere);
    // Whatever it was meant to say, the request in flight will hear nothing else.
    if (!bBusy || nTaskId < 1) return ERecord::kIgnored;
    nTaskId = 0;
    return ERecord::kLost;
  }
  if (nTaskId < 1 || pData->nTaskId != nTaskId) return ERecord::kIgnored;
  if (pData->nEventKind != HTTP_EVENT_DONE && pData->nEventKind != HTTP_EVENT_FAILED) {
    return ERecord::kIgnored;
  }
  nTaskId = 0;
  return pData->nEventKind == HTTP_EVENT_FAILED ? ERecord::kFailed : ERecord::kDone;
}

}  // namespace UploadReply
