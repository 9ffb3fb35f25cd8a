/*
 * Pins the texts GetUploadErrorMessage gives for pairs of error type and code. Type 1 has a fixed
 * text per known code; types 2 to 4 mostly put the code into the text. Type 2 also takes the
 * message from the reply of a finished request, so its test needs the host fixture, while the
 * table test calls the function alone.
 */
#include "upload/UploadErrors.h"

#include <gtest/gtest.h>

#include "upload/RequestUploadInfo.h"
#include "upload/tests/UploadTestSupport.h"

namespace UploadTest {
namespace {

class UploadErrorsTest : public CUploadHostTest {};

TEST_F(UploadErrorsTest, ServerFailuresQuoteTheirCodeAndTheReplysMessage) {
  CInfoCallback callback;
  CRequestUploadInfo request(&callback);
  m_server.SetReply(200,
                    "frameElement.callback({\"s\":\"f\",\"em\":2001,\"msg\":\"\xE6\xBB\xA1\"});");
  ASSERT_EQ(
      request.StartRequest(OLESTR("a"), OLESTR("s"), OLESTR("m"), 1, OLESTR(""), nullptr, nullptr),
      1);
  ASSERT_TRUE(callback.WaitFor(1));
  EXPECT_EQ(U(GetUploadErrorMessage(2, 2001, &request)), "请求上传信息返回失败：2001 \xE6\xBB\xA1");
  // Without a request there is no reply to quote, and the whole text is empty.
  EXPECT_EQ(GetUploadErrorMessage(2, 2001, nullptr), OLESTR(""));
  EXPECT_EQ(U(GetUploadErrorMessage(3, 404, nullptr)), "上传服务器上传失败：404");
  EXPECT_EQ(U(GetUploadErrorMessage(3, 100003, nullptr)), "上传服务器上传失败：100003");
  EXPECT_EQ(U(GetUploadErrorMessage(3, 100012, nullptr)), "上传服务器续传位置超出文件大小");
  EXPECT_EQ(U(GetUploadErrorMessage(4, 5, nullptr)), "请求是否显示验证码,服务器返回失败：5");
}

TEST(UploadErrorsTableTest, ClientCodesHaveTheirTextsAndOthersNone) {
  EXPECT_EQ(U(GetUploadErrorMessage(1, 100003, nullptr)), "文件打开失败");
  EXPECT_EQ(U(GetUploadErrorMessage(1, 100009, nullptr)), "请求是否显示验证码失败");
  EXPECT_EQ(U(GetUploadErrorMessage(1, 100010, nullptr)), "上传服务器续传位置不前进");
  EXPECT_EQ(U(GetUploadErrorMessage(1, 100011, nullptr)), "上传服务器未返回续传位置");
  // Type and code count together: 100012 has a text under type 3.
  EXPECT_EQ(GetUploadErrorMessage(1, 100012, nullptr), OLESTR(""));
  EXPECT_EQ(GetUploadErrorMessage(1, 99999, nullptr), OLESTR(""));
  EXPECT_EQ(GetUploadErrorMessage(5, 100003, nullptr), OLESTR(""));
  EXPECT_EQ(GetUploadErrorMessage(0, 0, nullptr), OLESTR(""));
}

}  // namespace
}  // namespace UploadTest
