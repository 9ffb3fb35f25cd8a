// Upload failures as the engine reports them: an error type and an error code, and the results of
// one block exchange. The client sees the pair as the text "%d.%d" and a message from
// GetUploadErrorMessage.
#pragma once

#include "platform/ComTypes.h"

class CRequestUploadInfo;

// Error types.
enum E_UPLOAD_ERROR_TYPE : int {
  UPLOAD_ERROR_CLIENT = 1,           // codes below
  UPLOAD_ERROR_INFO_SERVER = 2,      // the upload-info service's "em"
  UPLOAD_ERROR_TRANSFER_SERVER = 3,  // a block result of the upload server
  UPLOAD_ERROR_VERIFY_SERVER = 4,    // the verification service's "em"
};

// Codes of UPLOAD_ERROR_CLIENT. 100005 to 100007 are also the transfer client's socket results.
enum E_UPLOAD_ERROR_CODE : int {
  UPLOAD_ERR_UNEXPECTED = 100000,
  UPLOAD_ERR_INFO_PARSE = 100001,
  UPLOAD_ERR_INFO_FETCH = 100002,
  UPLOAD_ERR_FILE_OPEN = 100003,  // also: a block could not be read whole from the file
  UPLOAD_ERR_NO_LOGIN = 100004,
  UPLOAD_ERR_CONNECT = 100005,
  UPLOAD_ERR_SEND = 100006,
  UPLOAD_ERR_RECV = 100007,
  UPLOAD_ERR_INFO_START = 100008,
  UPLOAD_ERR_VERIFY = 100009,
  // The transfer made no headway: the server kept naming offsets the transfer had already been
  // past, or the bytes sent grew far beyond the file's size.
  UPLOAD_ERR_NO_PROGRESS = 100010,
  // Every attempt at a block was answered with a success that named neither where to go on
  // nor that the server was done.
  UPLOAD_ERR_BLOCK_NO_OFFSET = 100011,
};

// A code of UPLOAD_ERROR_TRANSFER_SERVER that the client gives itself: the server named a next
// offset beyond the end of the file.
inline constexpr int UPLOAD_BLOCK_ERR_OFFSET_BEYOND_FILE = 100012;

// The upload server's block result for an assembled file whose MD5 or SHA-1 is not the one
// declared (reported as UPLOAD_ERROR_TRANSFER_SERVER).
inline constexpr int UPLOAD_BLOCK_ERR_DIGEST = 30011;

// The upload-info service's code that asks for (or rejects) a verification code.
inline constexpr int UPLOAD_INFO_ERR_NEED_VERIFY_CODE = 2906;

// The block exchange succeeded (the server answered with HTTP status 200).
inline constexpr int UPLOAD_BLOCK_OK = 1000;

// The error type under which a block result that failed the transfer is reported: the socket
// results (connect, send, receive) are UPLOAD_ERROR_CLIENT, any other result is the server's,
// 100003 included. A block the client could not read from its file is the client's own
// (UPLOAD_ERROR_CLIENT, UPLOAD_ERR_FILE_OPEN) and never goes through here.
constexpr int BlockResultErrorType(int nResult) {
  return (nResult == UPLOAD_ERR_CONNECT || nResult == UPLOAD_ERR_SEND || nResult == UPLOAD_ERR_RECV)
             ? UPLOAD_ERROR_CLIENT
             : UPLOAD_ERROR_TRANSFER_SERVER;
}

// The user's message for a failure; empty for a pair without one. Type 2 quotes the upload-info
// reply's "msg" of |pInfoRequest| and is empty when there is no request object (null).
Platform::WString GetUploadErrorMessage(int nErrorType, int nErrorCode,
                                        const CRequestUploadInfo* pInfoRequest);

// The transfer client's spelling of the same names.
namespace TarvexUpload {
using ::BlockResultErrorType;
using ::UPLOAD_BLOCK_ERR_OFFSET_BEYOND_FILE;
using ::UPLOAD_BLOCK_OK;
using ::UPLOAD_ERR_BLOCK_NO_OFFSET;
using ::UPLOAD_ERR_CONNECT;
using ::UPLOAD_ERR_FILE_OPEN;
using ::UPLOAD_ERR_INFO_FETCH;
using ::UPLOAD_ERR_INFO_PARSE;
using ::UPLOAD_ERR_INFO_START;
using ::UPLOAD_ERR_NO_LOGIN;
using ::UPLOAD_ERR_NO_PROGRESS;
using ::UPLOAD_ERR_RECV;
using ::UPLOAD_ERR_SEND;
using ::UPLOAD_ERR_UNEXPECTED;
using ::UPLOAD_ERR_VERIFY;
using ::UPLOAD_ERROR_CLIENT;
using ::UPLOAD_ERROR_INFO_SERVER;
using ::UPLOAD_ERROR_TRANSFER_SERVER;
using ::UPLOAD_ERROR_VERIFY_SERVER;
}  // namespace TarvexUpload
