// The opening every upload web request's reply callback shares: which records answer the one
// request in flight, and that the first such record ends it.
#pragma once

#include "host/HttpEventRecord.h"
#include "platform/ComTypes.h"

namespace UploadReply {

enum class ERecord {
  kIgnored,  // not an answer to the request in flight (none, another task, another kind)
  kLost,     // a null record while a request was in flight: it will hear nothing else
  kFailed,   // the request failed without a reply
  kDone,     // the request's reply arrived
};

// What |pData| is to the request whose task is |nTaskId| (0: none in flight); |bBusy| whether
// it still waits. A record that ends the request clears |nTaskId|, so that anything later under
// the id is ignored. A null record is logged with |pszWhere|.
ERecord Take(const HttpEventRecord* pData, int& nTaskId, bool bBusy, const OLECHAR* pszWhere);

}  // namespace UploadReply
