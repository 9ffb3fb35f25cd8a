// Error types and codes of an upload task, and the results of one block exchange.
#pragma once

namespace TarvexUpload {

// Error types: what failed.
enum : int {
  UPLOAD_ERROR_CLIENT = 1,           // this component (codes below)
  UPLOAD_ERROR_INFO_SERVER = 2,      // the upload-info service's own code
  UPLOAD_ERROR_TRANSFER_SERVER = 3,  // a block result of the upload server
  UPLOAD_ERROR_VERIFY_SERVER = 4,    // the verification service's own code
};

// Client error codes (type UPLOAD_ERROR_CLIENT).
enum : int {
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
};

// The block exchange succeeded (the server answered with HTTP status 200).
constexpr int UPLOAD_BLOCK_OK = 1000;

// The error type under which a failed block result is reported: the client's own failures
// (file read, connect, send, receive) are UPLOAD_ERROR_CLIENT, any other result is the
// server's.
constexpr int BlockResultErrorType(int nResult) {
  return (nResult == UPLOAD_ERR_FILE_OPEN || nResult == UPLOAD_ERR_CONNECT ||
          nResult == UPLOAD_ERR_SEND || nResult == UPLOAD_ERR_RECV)
             ? UPLOAD_ERROR_CLIENT
             : UPLOAD_ERROR_TRANSFER_SERVER;
}

}  // namespace TarvexUpload
