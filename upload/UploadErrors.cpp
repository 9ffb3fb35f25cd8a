/*
 * Turns an error type and code into the Chinese text shown to the user. The type picks the branch;
 * client codes map to fixed texts, while server codes are mostly quoted by number. It keeps no
 * state, and a pair without a text gives an empty string rather than a generic message.
 */
#include "upload/UploadErrors.h"

#include "platform/Format.h"
#include "upload/RequestUploadInfo.h"

Platform::WString GetUploadErrorMessage(int nErrorType, int nErrorCode,
                                        const CRequestUploadInfo* pInfoRequest) {
  switch (nErrorType) {
    case UPLOAD_ERROR_CLIENT:
      switch (nErrorCode) {
        case UPLOAD_ERR_UNEXPECTED:
          return OLESTR("未知异常");
        case UPLOAD_ERR_INFO_PARSE:
          return OLESTR("请求上传信息解析失败");
        case UPLOAD_ERR_INFO_FETCH:
          return OLESTR("请求上传信息拉取失败");
        case UPLOAD_ERR_FILE_OPEN:
          return OLESTR("文件打开失败");
        case UPLOAD_ERR_NO_LOGIN:
          return OLESTR("登录信息缺失，上传信息拉取失败");
        case UPLOAD_ERR_CONNECT:
          return OLESTR("上传服务器连接失败");
        case UPLOAD_ERR_SEND:
          return OLESTR("上传服务器发送失败");
        case UPLOAD_ERR_RECV:
          return OLESTR("上传服务器接收失败");
        case UPLOAD_ERR_INFO_START:
          return OLESTR("开始请求上传信息失败");
        case UPLOAD_ERR_VERIFY:
          return OLESTR("请求是否显示验证码失败");
        case UPLOAD_ERR_NO_PROGRESS:
          return OLESTR("上传服务器续传位置不前进");
        case UPLOAD_ERR_BLOCK_NO_OFFSET:
          return OLESTR("上传服务器未返回续传位置");
        default:
          return {};
      }
    // Every path of the inner switch above returns, which keeps client codes from running into
    // this case. A client code added there must return too: a break would leave only the inner
    // switch and land here.
    case UPLOAD_ERROR_INFO_SERVER:
      if (pInfoRequest == nullptr) return {};
      return Platform::Format(OLESTR("请求上传信息返回失败：%d %s"), nErrorCode,
                              pInfoRequest->GetMessageText());
    case UPLOAD_ERROR_TRANSFER_SERVER:
      // The client sets this code itself, so it gets its own wording instead of a number.
      if (nErrorCode == UPLOAD_BLOCK_ERR_OFFSET_BEYOND_FILE) {
        return OLESTR("上传服务器续传位置超出文件大小");
      }
      return Platform::Format(OLESTR("上传服务器上传失败：%d"), nErrorCode);
    case UPLOAD_ERROR_VERIFY_SERVER:
      return Platform::Format(OLESTR("请求是否显示验证码,服务器返回失败：%d"), nErrorCode);
    default:
      return {};
  }
}
