/*
 * Drives CRequestUploadVerifyStatus against a local test server and checks what reaches its
 * callback. Tests that expect a reply go through RoundTrip; the others call StartRequest
 * themselves, to see a failure reported before it returns or to feed in HttpEventRecord values by
 * hand. Outcomes are compared as SCompletion triples: success flag, error type, error code. The
 * parsed fields stay in the request object, so its getters are read after the callback has run.
 */
#include "upload/RequestUploadVerifyStatus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upload/UploadErrors.h"
#include "upload/tests/UploadTestSupport.h"

namespace UploadTest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RequestUploadVerifyStatusTest : public CUploadHostTest {
 protected:
  // Counts the completions before starting, so one callback can serve several trips in a row: with
  // two already recorded it waits for a third. The reply is set first because the server may
  // answer as soon as the request goes out.
  SCompletion RoundTrip(CRequestUploadVerifyStatus& request, CVerifyCallback& callback, int nStatus,
                        const std::string& strBody) {
    m_server.SetReply(nStatus, strBody);
    const std::size_t nBefore = callback.m_vecCompletions.size();
    EXPECT_EQ(request.StartRequest(), 1);
    EXPECT_TRUE(callback.WaitFor(nBefore + 1));
    // No expected triple holds -1, so a missing or doubled completion also fails the caller's
    // comparison, and back() is not reached on an empty vector.
    if (callback.m_vecCompletions.size() != nBefore + 1) return {-1, -1, -1};
    return callback.m_vecCompletions.back();
  }
};

TEST_F(RequestUploadVerifyStatusTest, AsksWithAGetThatCarriesOnlyTheCookie) {
  CVerifyCallback callback;
  CRequestUploadVerifyStatus request(&callback);
  EXPECT_EQ(RoundTrip(request, callback, 200, "{\"s\":\"o\",\"em\":0,\"is_verification\":0}"),
            (SCompletion{1, 0, 0}));
  const std::vector<SCapturedRequest> requests = m_server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.front().strRequestLine,
            "GET /verify?ver=" + std::to_string(kProtocolVersion) + " HTTP/1.1");
  EXPECT_THAT(requests.front().HeaderValues("Cookie"),
              ElementsAre(std::string("skey=") + kLoginKey + "; uin=" + std::to_string(kUin)));
  EXPECT_THAT(requests.front().HeaderValues("Content-Type"), IsEmpty());
  EXPECT_THAT(requests.front().strBody, IsEmpty());
}

// As with printf, a template may leave out the version it is offered.
TEST_F(RequestUploadVerifyStatusTest, AddressMayLeaveOutTheVersion) {
  Host::CHostConfig::Instance().SetUrl("CGI_GIVE_UPLOAD_CHECK_VERIFY", m_server.Address("/verify"));
  CVerifyCallback callback;
  CRequestUploadVerifyStatus request(&callback);
  EXPECT_EQ(RoundTrip(request, callback, 200, "{\"is_verification\":0}"), (SCompletion{1, 0, 0}));
  ASSERT_EQ(m_server.Requests().size(), 1u);
  EXPECT_EQ(m_server.Requests().front().strRequestLine, "GET /verify HTTP/1.1");
}

TEST_F(RequestUploadVerifyStatusTest, EachReplyShapeEndsAsTheProtocolSays) {
  // A refusal ends as type 4 with em as its code, or 0 without em: s "f" and em 5 give {0, 4, 5}.
  // A body that cannot be read ends as type 1 with UPLOAD_ERR_VERIFY, and so does status 500, even
  // though its body is well formed.
  struct {
    const char* pszName;
    int nStatus;
    std::string strBody;
    SCompletion expected;
    // Checked whatever the outcome: em 3 with the flag at 1 is refused, yet the flag still reads
    // 1.
    int nIsVerification;
  } const cases[] = {
      {"code wanted", 200, "{\"s\":\"o\",\"em\":0,\"is_verification\":1}", {1, 0, 0}, 1},
      {"no code wanted", 200, "{\"is_verification\":0}", {1, 0, 0}, 0},
      {"text before the brace", 200, "cb({\"is_verification\":1})", {1, 0, 0}, 1},
      {"flag as text is ignored", 200, "{\"is_verification\":\"1\"}", {1, 0, 0}, 0},
      {"refused", 200, "{\"s\":\"f\",\"em\":5}", {0, 4, 5}, 0},
      {"refused without em", 200, "{\"s\":\"f\"}", {0, 4, 0}, 0},
      {"em alone refuses", 200, "{\"em\":3,\"is_verification\":1}", {0, 4, 3}, 1},
      {"no brace", 200, "[1]", {0, 1, UPLOAD_ERR_VERIFY}, 0},
      {"not JSON", 200, "{is_verification:1}", {0, 1, UPLOAD_ERR_VERIFY}, 0},
      {"nesting too deep for the reader",
       200,
       "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}",
       {0, 1, UPLOAD_ERR_VERIFY},
       0},
      {"empty body", 200, "", {0, 1, UPLOAD_ERR_VERIFY}, 0},
      {"server error", 500, "{\"is_verification\":0}", {0, 1, UPLOAD_ERR_VERIFY}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    // A new request for each case, because fields left by one reply would show in the next result.
    CVerifyCallback callback;
    CRequestUploadVerifyStatus request(&callback);
    EXPECT_EQ(RoundTrip(request, callback, c.nStatus, c.strBody), c.expected);
    EXPECT_EQ(request.GetIsVerification(), c.nIsVerification);
    EXPECT_EQ(request.GetState(), c.expected.bSuccess == 1
                                      ? CRequestUploadVerifyStatus::kStateReplied
                                      : CRequestUploadVerifyStatus::kStateFailed);
  }
}

TEST_F(RequestUploadVerifyStatusTest, FieldsCarryOverToRepliesThatDoNotSetThem) {
  CVerifyCallback callback;
  CRequestUploadVerifyStatus request(&callback);
  EXPECT_EQ(RoundTrip(request, callback, 200, "{\"is_verification\":1}"), (SCompletion{1, 0, 0}));
  // Carries neither s, em nor the flag, so the 1 from the first reply stays and the request
  // succeeds.
  EXPECT_EQ(RoundTrip(request, callback, 200, "{\"msg\":\"hi\"}"), (SCompletion{1, 0, 0}));
  EXPECT_EQ(request.GetIsVerification(), 1);
  EXPECT_EQ(RoundTrip(request, callback, 200, "{\"s\":\"f\",\"em\":5}"), (SCompletion{0, 4, 5}));
  // An unreadable reply reports the refusal the fields still hold.
  EXPECT_EQ(RoundTrip(request, callback, 200, "{oops"), (SCompletion{0, 4, 5}));
  // Both s and em have to be overwritten to clear the refusal; "hi" from the second reply outlives
  // the three replies after it.
  EXPECT_EQ(RoundTrip(request, callback, 200, "{\"s\":\"o\",\"em\":0}"), (SCompletion{1, 0, 0}));
  EXPECT_EQ(U(request.GetMessageText()), "hi");
}

TEST_F(RequestUploadVerifyStatusTest, FailuresToStartAreReportedBeforeReturning) {
  {
    SCOPED_TRACE("CR LF in the login key");
    // The CR LF would end the Cookie line early and turn the rest of the key into a header of its
    // own, so such a key counts as no login.
    Host::CScopedComponentFactory login(
        Host::kPelloxModule, Host::CLSID_LoginData,
        FakeLoginFactory(kUin, OLESTR("k\r\nX: 1"), OLESTR("10001")));
    CVerifyCallback callback;
    CRequestUploadVerifyStatus request(&callback);
    EXPECT_EQ(request.StartRequest(), 0);
    EXPECT_THAT(callback.m_vecCompletions,
                ElementsAre(SCompletion{0, UPLOAD_ERROR_CLIENT, UPLOAD_ERR_NO_LOGIN}));
  }
  {
    SCOPED_TRACE("nobody signed in");
    Host::CHostConfig::Instance().SetLogin({});
    CVerifyCallback callback;
    CRequestUploadVerifyStatus request(&callback);
    EXPECT_EQ(request.StartRequest(), 0);
    EXPECT_THAT(callback.m_vecCompletions,
                ElementsAre(SCompletion{0, UPLOAD_ERROR_CLIENT, UPLOAD_ERR_NO_LOGIN}));
    // Signed in again, since the address cases below must fail with UPLOAD_ERR_VERIFY and not for
    // want of a login.
    Host::CHostConfig::Instance().SetLogin({kUin, kLoginKey, ""});
  }
  // Refused addresses: an empty one, one asking for two numbers where a single version is offered,
  // one asking for text, and one that is not HTTP.
  for (const std::string& strTemplate :
       {std::string(), m_server.Address("/verify?a=%d&b=%d"), m_server.Address("/verify?a=%s"),
        std::string("ftp://127.0.0.1/%d")}) {
    SCOPED_TRACE(strTemplate);
    Host::CHostConfig::Instance().SetUrl("CGI_GIVE_UPLOAD_CHECK_VERIFY", strTemplate);
    CVerifyCallback callback;
    CRequestUploadVerifyStatus request(&callback);
    EXPECT_EQ(request.StartRequest(), 0);
    EXPECT_THAT(callback.m_vecCompletions,
                ElementsAre(SCompletion{0, UPLOAD_ERROR_CLIENT, UPLOAD_ERR_VERIFY}));
    EXPECT_EQ(request.GetState(), CRequestUploadVerifyStatus::kStateFailed);
  }
  EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(RequestUploadVerifyStatusTest, OnlyTheOneRecordOfTheCurrentTaskCounts) {
  // The server holds its replies back, so the records passed in by hand are what ends each
  // request.
  m_server.SetHold(true);
  CVerifyCallback callback;
  CRequestUploadVerifyStatus request(&callback);
  request.OnHttpEventWndCallback(nullptr);  // nothing asked yet: nobody to tell
  ASSERT_EQ(request.StartRequest(), 1);
  const int nFirstTask = request.GetHttpTaskId();
  // Starting again while the first task is pending replaces it under a new id, and no completion
  // is reported for the abandoned one.
  ASSERT_EQ(request.StartRequest(), 1);
  const int nTask = request.GetHttpTaskId();
  ASSERT_NE(nTask, nFirstTask);

  const std::string strBody = "{\"is_verification\":1}";
  HttpEventRecord record;
  record.pBody = strBody.data();
  record.nBodyLength = static_cast<std::uint32_t>(strBody.size());
  record.nEventKind = HTTP_EVENT_DONE;
  record.nTaskId = nFirstTask;
  request.OnHttpEventWndCallback(&record);
  EXPECT_THAT(callback.m_vecCompletions, IsEmpty());

  record.nTaskId = nTask;
  request.OnHttpEventWndCallback(&record);
  // The first delivery ended the wait, so the same record given again adds no second completion.
  request.OnHttpEventWndCallback(&record);
  EXPECT_THAT(callback.m_vecCompletions, ElementsAre(SCompletion{1, 0, 0}));
  EXPECT_EQ(request.GetIsVerification(), 1);

  // A missing record while a request is awaited ends that request.
  ASSERT_EQ(request.StartRequest(), 1);
  request.OnHttpEventWndCallback(nullptr);
  EXPECT_THAT(
      callback.m_vecCompletions,
      ElementsAre(SCompletion{1, 0, 0}, SCompletion{0, UPLOAD_ERROR_CLIENT, UPLOAD_ERR_VERIFY}));
}

}  // namespace
}  // namespace UploadTest
