#include "upload/RequestUploadInfo.h"
#include "upload/UploadReplyJson.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/tests/TestSupport.h"
#include "upload/UploadErrors.h"
#include "upload/tests/UploadTestSupport.h"

namespace UploadTest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Both hashes are passed in ready-made and must turn up unchanged in the posted form.
constexpr const char* kMd5 = "0cc175b9c0f1b6a831c399e269772661";
constexpr const char* kSha1 = "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8";
// Its port differs from the default 80, so a port that was not taken from the reply would show.
constexpr const char* kAccepted =
    "frameElement.callback({\"s\":\"o\",\"em\":0,\"serverip\":\"10.0.0.7\",\"serverport\":8080,"
    "\"checkkey\":\"A1B2\",\"vid\":\"v123\",\"fid\":\"f9\",\"msg\":\"ok\"});";

// The hash starts at 5381 and takes hash * 33 + unit for each UTF-16 unit: "a" gives 5381 * 33 +
// 97 = 177670. The empty key is a case of its own and gives 0, not 5381. In the last row the emoji
// counts as two units; the 32-bit sum is 3398388281, and clearing the top bit leaves 1250904633.
TEST(RequestTokenTest, IsTheDjb2HashOfTheUtf16KeyWithTheTopBitCleared) {
  struct {
    const char* pszKey;
    int nToken;
  } const cases[] = {
      {"", 0},
      {"a", 177670},
      {"abc", 193485963},
      {"hello world", 894552257},
      {"\xE8\xA7\x86\xE9\xA2\x91\xF0\x9F\x98\x80", 1250904633},  // surrogates; top bit was set
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CRequestUploadInfo::MakeRequestToken(W(c.pszKey)), c.nToken) << c.pszKey;
  }
}

// CallbackFrame needs the opening wrapper and a ");" after it, and takes what lies between. Ending
// at the last ");" matters for the second row, which the first one would cut to {"msg":"a.
// JsonFrame only looks for the first brace and keeps everything after it, including the closing
// marker. Both give an empty text when they find nothing.
TEST(ReplyFramingTest, CallbackFramesToTheLastCloseAndJsonFromTheFirstBrace) {
  const struct {
    const char* pszBody;
    const char* pszCallback;
    const char* pszJson;
  } kCases[] = {
      {"frameElement.callback({\"s\":\"o\"});", "{\"s\":\"o\"}", "{\"s\":\"o\"});"},
      // A close inside a text of the JSON does not end it.
      {"frameElement.callback({\"msg\":\"a);b\"});", "{\"msg\":\"a);b\"}", "{\"msg\":\"a);b\"});"},
      {"frameElement.callback({\"s\":\"o\"}", "", "{\"s\":\"o\"}"},
      {");frameElement.callback({}", "", "{}"},
      {"<p>before</p>{\"a\":1}", "", "{\"a\":1}"},
      {"no json at all", "", ""},
      {"", "", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(UploadJson::CallbackFrame(c.pszBody), c.pszCallback) << c.pszBody;
    EXPECT_EQ(UploadJson::JsonFrame(c.pszBody), c.pszJson) << c.pszBody;
  }
}

// The text is encoded as UTF-8 first and then byte by byte, with capital hex digits and "+" for a
// space. A surrogate pair becomes one character of four bytes, not two of three.
TEST(FormUrlEncodeTest, EscapesEveryByteButTheUnreservedOnes) {
  EXPECT_EQ(FormUrlEncode(W("Az09*-._")), "Az09*-._");
  EXPECT_EQ(FormUrlEncode(W("a b&c=d+e%f/g?")), "a+b%26c%3Dd%2Be%25f%2Fg%3F");
  EXPECT_EQ(FormUrlEncode(W("\xE8\xA7\x86\xE9\xA2\x91.mp4")), "%E8%A7%86%E9%A2%91.mp4");
  EXPECT_EQ(FormUrlEncode(W("\xF0\x9F\x98\x80")), "%F0%9F%98%80");
  // The length is given explicitly so that the NUL is part of the text. It must come out as %00
  // and not end the value.
  EXPECT_EQ(FormUrlEncode(Platform::WString(OLESTR("a\0b"), 3)), "a%00b");
}

class RequestUploadInfoTest : public CUploadHostTest {
 protected:
  // The file name contains "&", "=", a space and non-ASCII on purpose, so a request that left it
  // unescaped would break the form apart.
  int Start(CRequestUploadInfo& request, const std::string& strVid = "",
            const OLECHAR* pszKey = nullptr, const OLECHAR* pszCode = nullptr) {
    // A null pointer makes a null BSTR and an empty literal makes one of length 0, so the tests
    // can pass both forms of "no value".
    const CComBSTR bstrKey(pszKey);
    const CComBSTR bstrCode(pszCode);
    return request.StartRequest(W("a&b=c \xE8\xA7\x86.mp4"), W(kSha1), W(kMd5), 1234, W(strVid),
                                bstrKey, bstrCode);
  }

  // Runs one request against a server that answers |nStatus| with |strBody|.
  SCompletion RoundTrip(CRequestUploadInfo& request, CInfoCallback& callback, int nStatus,
                        const std::string& strBody) {
    m_server.SetReply(nStatus, strBody);
    // Counted beforehand so that one callback can serve several requests in a row, as the test
    // with a previous refusal needs.
    const std::size_t nBefore = callback.m_vecCompletions.size();
    EXPECT_EQ(Start(request), 1);
    EXPECT_TRUE(callback.WaitFor(nBefore + 1));
    // Stands for "not exactly one new completion". No test expects these values, so the comparison
    // in the caller fails instead of using an older completion.
    if (callback.m_vecCompletions.size() != nBefore + 1) return {-1, -1, -1};
    return callback.m_vecCompletions.back();
  }
};

TEST_F(RequestUploadInfoTest, PostsTheFormWithItsHeadersInOrder) {
  CInfoCallback callback;
  CRequestUploadInfo request(&callback);
  m_server.SetReply(200, kAccepted);
  ASSERT_EQ(Start(request), 1);
  ASSERT_TRUE(callback.WaitFor(1));

  const std::vector<SCapturedRequest> requests = m_server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const SCapturedRequest& sent = requests.front();
  // Computed with the function under test, so this only checks that the token is put into the
  // address. Its value is checked by the token test.
  const int nToken = CRequestUploadInfo::MakeRequestToken(W(kLoginKey));
  EXPECT_EQ(sent.strRequestLine, "POST /upinfo?g_tk=" + std::to_string(nToken) +
                                     "&ver=" + std::to_string(kProtocolVersion) + " HTTP/1.1");
  // ElementsAre with one value also fails if the header is sent twice.
  EXPECT_THAT(sent.HeaderValues("Content-Type"), ElementsAre("application/x-www-form-urlencoded"));
  EXPECT_THAT(sent.HeaderValues("Cookie"),
              ElementsAre(std::string("skey=") + kLoginKey + "; uin=" + std::to_string(kUin)));
  EXPECT_LT(sent.HeaderIndex("Content-Type"), sent.HeaderIndex("Cookie"));
  // The name with "&", "=", a space and non-ASCII travels as one value.
  EXPECT_EQ(sent.strBody, std::string("size=1234&continue=1&type=3&md5=") + kMd5 + "&sha=" + kSha1 +
                              "&uptype=5&upload_platfrom=2&bid=lumo&orifname=a%26b%3Dc+%E8%A7%86"
                              ".mp4");
}

// The vid goes between size and continue, the verification pair at the very end. The pair goes out
// only if both values are non-empty: a key without a code, or an empty key with a code, sends
// neither.
TEST_F(RequestUploadInfoTest, SendsTheVidAndBothVerificationValuesOnlyWhenPresent) {
  struct {
    const char* pszVid;
    const OLECHAR* pszKey;
    const OLECHAR* pszCode;
    bool bVid;
    bool bVerification;
  } const cases[] = {
      {"", nullptr, nullptr, false, false},
      {"v42", nullptr, nullptr, true, false},
      {"", OLESTR("k&1"), OLESTR("c 2"), false, true},
      {"", OLESTR("k1"), nullptr, false, false},
      {"", OLESTR(""), OLESTR("c2"), false, false},
  };
  CInfoCallback callback;
  CRequestUploadInfo request(&callback);
  m_server.SetReply(200, kAccepted);
  // One request object, callback and server serve the whole loop, so the waits ask for the running
  // total and not for 1.
  std::size_t nCase = 0;
  for (const auto& c : cases) {
    ++nCase;
    ASSERT_EQ(Start(request, c.pszVid, c.pszKey, c.pszCode), 1);
    ASSERT_TRUE(m_server.WaitForRequests(nCase));
    ASSERT_TRUE(callback.WaitFor(nCase));
    const std::string strBody = m_server.Requests().back().strBody;
    // rfind with position 0 can only match at the start, so a result of 0 means the body begins
    // with this text.
    EXPECT_EQ(strBody.rfind(c.bVid ? "size=1234&vid=v42&continue=1&" : "size=1234&continue=1&", 0),
              0u)
        << strBody;
    if (c.bVerification) {
      EXPECT_THAT(strBody, testing::EndsWith("&verification_key=k%261&verification_code=c+2"));
    } else {
      EXPECT_THAT(strBody, Not(HasSubstr("verification")));
    }
  }
}

TEST_F(RequestUploadInfoTest, AcceptedReplyFillsTheReaders) {
  CInfoCallback callback;
  CRequestUploadInfo request(&callback);
  EXPECT_FALSE(request.HasValidUploadInfo());
  EXPECT_EQ(RoundTrip(request, callback, 200, kAccepted), (SCompletion{1, 0, 0}));
  EXPECT_TRUE(request.HasValidUploadInfo());
  EXPECT_EQ(request.GetState(), CRequestUploadInfo::kStateReplied);
  EXPECT_EQ(U(request.GetServerAddress()), "10.0.0.7");
  EXPECT_EQ(request.GetServerPort(), 8080);
  EXPECT_EQ(U(request.GetCheckKey()), "A1B2");
  EXPECT_EQ(U(request.GetVid()), "v123");
  EXPECT_EQ(U(request.GetFid()), "f9");
  EXPECT_EQ(U(request.GetMessageText()), "ok");
}

TEST(RequestUploadInfoWindowTest, OnlyAWholeNumberAboveOneWidensTheWindow) {
  const std::string kGood =
      "\"serverip\":\"1.2.3.4\",\"checkkey\":\"AB\",\"vid\":\"v1\",\"serverport\":81";
  struct {
    const char* pszWindow;  // the member's JSON value; null: no member
    int nWindow;
  } const cases[] = {
      {nullptr, 1}, {"8", 8},     {"1", 1},   {"0", 1},          {"-4", 1},
      {"2.5", 1},   {"\"8\"", 1}, {"[8]", 1}, {"4294967304", 1}, {"100000", 100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszWindow == nullptr ? "none" : c.pszWindow);
    CRequestUploadInfo request(nullptr);
    // A window declared before must not outlive the reply that no longer declares it.
    ASSERT_EQ(request.ParseUploadInfoJson("{" + kGood + ",\"window\":3}"), 1);
    ASSERT_EQ(request.GetWindow(), 3);
    std::string json = "{" + kGood;
    if (c.pszWindow != nullptr) json += std::string(",\"window\":") + c.pszWindow;
    ASSERT_EQ(request.ParseUploadInfoJson(json + "}"), 1);
    EXPECT_EQ(request.GetWindow(), c.nWindow);
    EXPECT_EQ(request.GetServerPort(), 81);
  }
}

// The failures fall into three groups. A bad status or an empty body is a fetch error. A reply
// that cannot be read or lacks a needed value is a parse error. A reply with "s" as "f" or a whole
// em other than 0 is a refusal of kind 2, which carries em as its code, or 0 if there is none.
TEST_F(RequestUploadInfoTest, EachReplyShapeEndsAsTheProtocolSays) {
  // Has no vid, and a reply needs one to be accepted. A case that expects success adds kVid or a
  // vid of its own.
  const std::string kGood = "\"serverip\":\"1.2.3.4\",\"checkkey\":\"AB\"";
  const std::string kVid = ",\"vid\":\"v1\"";
  struct {
    const char* pszName;
    int nStatus;
    std::string strBody;
    // For a refusal the last value is the server's em, such as 2906 or -3. For the other failures
    // it is one of the UPLOAD_ERR codes.
    SCompletion expected;
    int nPort;  // a fresh object starts with 80 and no vid
    // The vid readable afterwards; it is empty in the failing cases.
    const char* pszVid;
  } const cases[] = {
      {"accepted",
       200,
       "frameElement.callback({" + kGood + kVid + ",\"serverport\":81});",
       {1, 0, 0},
       81,
       "v1"},
      {"text around the wrapper",
       200,
       "<script>frameElement.callback({" + kGood + ",\"vid\":\"x\"});</script>",
       {1, 0, 0},
       80,
       "x"},
      {"port as text stays 80",
       200,
       "frameElement.callback({" + kGood + kVid + ",\"serverport\":\"8080\"});",
       {1, 0, 0},
       80,
       "v1"},
      // Without a video id there is nothing to transfer to.
      {"no vid",
       200,
       "frameElement.callback({" + kGood + "});",
       {0, 1, UPLOAD_ERR_INFO_PARSE},
       80,
       ""},
      {"empty vid",
       200,
       "frameElement.callback({" + kGood + ",\"vid\":\"\"});",
       {0, 1, UPLOAD_ERR_INFO_PARSE},
       80,
       ""},
      {"vid as a number is no vid",
       200,
       "frameElement.callback({" + kGood + ",\"vid\":17});",
       {0, 1, UPLOAD_ERR_INFO_PARSE},
       80,
       ""},
      {"em with a fraction is ignored",
       200,
       "frameElement.callback({" + kGood + kVid + ",\"em\":1.5});",
       {1, 0, 0},
       80,
       "v1"},
      {"refused without em", 200, "frameElement.callback({\"s\":\"f\"});", {0, 2, 0}, 80, ""},
      {"refused with em",
       200,
       "frameElement.callback({\"s\":\"f\",\"em\":2906,\"msg\":\"code\"});",
       {0, 2, 2906},
       80,
       ""},
      {"em alone refuses",
       200,
       "frameElement.callback({" + kGood + ",\"em\":-3});",
       {0, 2, -3},
       80,
       ""},
      {"no wrapper", 200, "{" + kGood + "}", {0, 1, UPLOAD_ERR_INFO_PARSE}, 80, ""},
      {"no closing marker",
       200,
       "frameElement.callback({" + kGood + "}",
       {0, 1, UPLOAD_ERR_INFO_PARSE},
       80,
       ""},
      {"NUL before the wrapper",
       200,
       std::string("x\0", 2) + "frameElement.callback({" + kGood + "});",
       {0, 1, UPLOAD_ERR_INFO_PARSE},
       80,
       ""},
      {"array", 200, "frameElement.callback([1,2]);", {0, 1, UPLOAD_ERR_INFO_PARSE}, 80, ""},
      {"number", 200, "frameElement.callback(5);", {0, 1, UPLOAD_ERR_INFO_PARSE}, 80, ""},
      {"text", 200, "frameElement.callback(\"s\");", {0, 1, UPLOAD_ERR_INFO_PARSE}, 80, ""},
      {"not JSON", 200, "frameElement.callback({s:f});", {0, 1, UPLOAD_ERR_INFO_PARSE}, 80, ""},
      {"check key of the wrong type",
       200,
       "frameElement.callback({\"serverip\":\"1.2.3.4\",\"checkkey\":[\"AB\"]});",
       {0, 1, UPLOAD_ERR_INFO_PARSE},
       80,
       ""},
      {"zero port",
       200,
       "frameElement.callback({" + kGood + ",\"serverport\":0});",
       {0, 1, UPLOAD_ERR_INFO_PARSE},
       0,
       ""},
      {"port beyond 32 bits is ignored",
       200,
       "frameElement.callback({" + kGood + kVid + ",\"serverport\":4294967376});",
       {1, 0, 0},
       80,
       "v1"},
      {"nesting too deep for the reader",
       200,
       "frameElement.callback(" + std::string(5000, '[') + std::string(5000, ']') + ");",
       {0, 1, UPLOAD_ERR_INFO_PARSE},
       80,
       ""},
      {"empty body", 200, "", {0, 1, UPLOAD_ERR_INFO_FETCH}, 80, ""},
      {"server error", 500, kAccepted, {0, 1, UPLOAD_ERR_INFO_FETCH}, 80, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    CInfoCallback callback;
    // A fresh object for each case, because values from an earlier reply can outlive a later one
    // that does not parse.
    CRequestUploadInfo request(&callback);
    EXPECT_EQ(RoundTrip(request, callback, c.nStatus, c.strBody), c.expected);
    EXPECT_EQ(request.HasValidUploadInfo(), c.expected.bSuccess == 1);
    // Both outcomes leave the busy state, so a failed request also counts as finished.
    EXPECT_EQ(request.GetState(), c.expected.bSuccess == 1 ? CRequestUploadInfo::kStateReplied
                                                           : CRequestUploadInfo::kStateFailed);
    // Checked for failures too: a port of 0 in the reply is stored and readable even though the
    // request fails, while a reply without a usable port leaves 80.
    EXPECT_EQ(request.GetServerPort(), c.nPort);
    EXPECT_EQ(U(request.GetVid()), c.pszVid);
  }
}

// The result depends on the order of replies on one object. Text that does not parse leaves the
// stored refusal untouched, so it is reported again. A fresh object reports the same kind of text
// as a parse error.
TEST_F(RequestUploadInfoTest, InvalidReplyKeepsTheRefusalOfThePreviousOne) {
  CInfoCallback callback;
  CRequestUploadInfo request(&callback);
  EXPECT_EQ(RoundTrip(request, callback, 200, "frameElement.callback({\"s\":\"f\",\"em\":7});"),
            (SCompletion{0, 2, 7}));
  EXPECT_EQ(RoundTrip(request, callback, 200, "frameElement.callback({oops});"),
            (SCompletion{0, 2, 7}));
  // A reply that parses resets what the previous one left.
  EXPECT_EQ(RoundTrip(request, callback, 200, kAccepted), (SCompletion{1, 0, 0}));
  EXPECT_TRUE(request.HasValidUploadInfo());
  // An empty object does parse, so it clears the values of the accepted reply before it fails for
  // lack of them.
  EXPECT_EQ(RoundTrip(request, callback, 200, "frameElement.callback({});"),
            (SCompletion{0, 1, UPLOAD_ERR_INFO_PARSE}));
  EXPECT_FALSE(request.HasValidUploadInfo());
  // Back to the default from the 8080 of the accepted reply.
  EXPECT_EQ(request.GetServerPort(), 80);
}

// The key and the account go into the Cookie header. A CR or LF there would start a new header
// line, as "key\nX-Injected: 1" would, so such texts are refused instead of being sent or
// shortened.
TEST_F(RequestUploadInfoTest, UnusableLoginDataIsMissingLoginAndSendsNothing) {
  const Platform::WString kKey = OLESTR("key");
  const Platform::WString kUinText = OLESTR("10001");
  struct {
    const char* pszName;
    bool bComponent;
    std::optional<Platform::WString> key;
    // Texts with a NUL need their length spelled out, 4 and 6 here, or they would end at the NUL.
    // The account literal is split after \0 because \001 would be read as a single octal escape.
    std::optional<Platform::WString> uinText;
  } const cases[] = {
      {"no component", false, kKey, kUinText},
      {"null key", true, std::nullopt, kUinText},
      {"empty key", true, OLESTR(""), kUinText},
      {"null account", true, kKey, std::nullopt},
      {"empty account", true, kKey, OLESTR("")},
      {"CR in the key", true, OLESTR("ke\ry"), kUinText},
      {"LF in the key", true, OLESTR("key\nX-Injected: 1"), kUinText},
      {"NUL in the key", true, Platform::WString(OLESTR("ke\0y"), 4), kUinText},
      {"CR LF in the account", true, kKey, OLESTR("10001\r\nX-Injected: 1")},
      {"NUL in the account", true, kKey, Platform::WString(OLESTR("100\0") "01", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    // Replaces the login component for this round of the loop. An empty factory stands for a
    // component that is not there.
    Host::CScopedComponentFactory login(
        Host::kPelloxModule, Host::CLSID_LoginData,
        c.bComponent ? FakeLoginFactory(kUin, c.key, c.uinText) : Host::ComponentFactory());
    CInfoCallback callback;
    CRequestUploadInfo request(&callback);
    EXPECT_EQ(Start(request), 0);
    // Checked without waiting: the failure reaches the callback before StartRequest returns 0.
    EXPECT_THAT(callback.m_vecCompletions,
                ElementsAre(SCompletion{0, UPLOAD_ERROR_CLIENT, UPLOAD_ERR_NO_LOGIN}));
    EXPECT_EQ(request.GetState(), CRequestUploadInfo::kStateFailed);
    // No HTTP task was created, so no later event can belong to this request.
    EXPECT_EQ(request.GetHttpTaskId(), 0);
  }
  // The same component with clean texts goes out: the cases above failed for their texts.
  Host::CScopedComponentFactory login(Host::kPelloxModule, Host::CLSID_LoginData,
                                      FakeLoginFactory(kUin, kKey, kUinText));
  CInfoCallback callback;
  CRequestUploadInfo request(&callback);
  EXPECT_EQ(RoundTrip(request, callback, 200, kAccepted), (SCompletion{1, 0, 0}));
  // The server saw just this one request, which also shows that none of the ten cases above sent
  // anything.
  ASSERT_EQ(m_server.Requests().size(), 1u);
  EXPECT_THAT(m_server.Requests().front().HeaderValues("Cookie"),
              ElementsAre("skey=key; uin=10001"));
}

// The template gets two numbers, the token and the version. A third conversion or a %s has no
// matching value, so the address is refused before anything is formatted with it. The caller sees
// 0 and one start error, not a fetch error, as no request was made.
TEST_F(RequestUploadInfoTest, AddressThatCannotBeMadeFailsToStart) {
  struct {
    const char* pszName;
    std::string strTemplate;
  } const cases[] = {
      {"not configured", ""},
      {"one value too few", m_server.Address("/upinfo?g_tk=%d&v=%d&x=%d")},
      {"text conversion", m_server.Address("/upinfo?g_tk=%s&ver=%d")},
      {"not an http address", "ftp://127.0.0.1/%d/%d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    // Replaces the address that the other tests use. The request reads it when it starts, so it
    // has to be set before Start.
    Host::CHostConfig::Instance().SetUrl("CGI_UPLOADINFO_REQUEST", c.strTemplate);
    CInfoCallback callback;
    CRequestUploadInfo request(&callback);
    EXPECT_EQ(Start(request), 0);
    EXPECT_THAT(callback.m_vecCompletions,
                ElementsAre(SCompletion{0, UPLOAD_ERROR_CLIENT, UPLOAD_ERR_INFO_START}));
    EXPECT_EQ(request.GetState(), CRequestUploadInfo::kStateFailed);
  }
  EXPECT_TRUE(m_server.Requests().empty());
}

// As with printf, values the template does not use are left out.
TEST_F(RequestUploadInfoTest, AddressMayLeaveOutTrailingValues) {
  const std::string strToken = std::to_string(CRequestUploadInfo::MakeRequestToken(W(kLoginKey)));
  struct {
    const char* pszTemplate;
    std::string strRequestLine;
  } const cases[] = {
      {"/upinfo?g_tk=%d", "POST /upinfo?g_tk=" + strToken + " HTTP/1.1"},
      {"/upinfo", "POST /upinfo HTTP/1.1"},
      {"/upinfo?v=100%%", "POST /upinfo?v=100% HTTP/1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszTemplate);
    Host::CHostConfig::Instance().SetUrl("CGI_UPLOADINFO_REQUEST", m_server.Address(c.pszTemplate));
    CInfoCallback callback;
    CRequestUploadInfo request(&callback);
    EXPECT_EQ(RoundTrip(request, callback, 200, kAccepted), (SCompletion{1, 0, 0}));
    ASSERT_FALSE(m_server.Requests().empty());
    EXPECT_EQ(m_server.Requests().back().strRequestLine, c.strRequestLine);
  }
  // One request per template, so no case was sent twice or answered from an earlier one.
  EXPECT_EQ(m_server.Requests().size(), std::size(cases));
}

// Records fed straight to the callback, as the HTTP service would hand them over.
TEST_F(RequestUploadInfoTest, OnlyTheOneRecordOfTheCurrentTaskCounts) {
  // The server keeps its answers back, so the records passed in below are the ones that decide the
  // outcome.
  m_server.SetHold(true);
  CInfoCallback callback;
  CRequestUploadInfo request(&callback);
  ASSERT_EQ(Start(request), 1);
  const int nFirstTask = request.GetHttpTaskId();
  ASSERT_GT(nFirstTask, 0);
  // A second request replaces the first, whose late answer is then ignored.
  ASSERT_EQ(Start(request), 1);
  const int nTask = request.GetHttpTaskId();
  ASSERT_NE(nTask, nFirstTask);

  const std::string strBody = kAccepted;
  HttpEventRecord record;
  // The record only points into strBody, which therefore has to stay alive and unchanged while the
  // record is in use.
  record.pBody = strBody.data();
  record.nBodyLength = static_cast<std::uint32_t>(strBody.size());
  record.nTaskId = nFirstTask;
  record.nEventKind = HTTP_EVENT_DONE;
  // Carries a complete, acceptable reply, so its task id is the reason it is ignored.
  request.OnHttpEventWndCallback(&record);
  record.nTaskId = nTask;
  record.nEventKind = 0x40;  // neither done nor failed
  request.OnHttpEventWndCallback(&record);
  // The replaced request gets no completion of its own, not even a failure, and the second one is
  // still waiting.
  EXPECT_TRUE(callback.m_vecCompletions.empty());
  EXPECT_EQ(request.GetState(), CRequestUploadInfo::kStateBusy);

  record.nEventKind = HTTP_EVENT_DONE;
  request.OnHttpEventWndCallback(&record);
  record.nEventKind = HTTP_EVENT_FAILED;
  request.OnHttpEventWndCallback(&record);  // a repeat of the same task is no answer
  request.OnHttpEventWndCallback(nullptr);  // nothing is awaited any more
  // The failure and the null record that came after the answer neither add a completion nor undo
  // the success.
  EXPECT_THAT(callback.m_vecCompletions, ElementsAre(SCompletion{1, 0, 0}));
  EXPECT_TRUE(request.HasValidUploadInfo());
}

// Each of the three ways to end without a reply must produce a completion, or the caller would
// wait for good. The object can be started again after each of them.
TEST_F(RequestUploadInfoTest, RecordsWithoutAnAnswerStillEndTheRequest) {
  m_server.SetHold(true);
  CInfoCallback callback;
  CRequestUploadInfo request(&callback);

  ASSERT_EQ(Start(request), 1);
  HttpEventRecord record;
  record.nTaskId = request.GetHttpTaskId();
  record.nEventKind = HTTP_EVENT_DONE;  // no body at all
  request.OnHttpEventWndCallback(&record);

  ASSERT_EQ(Start(request), 1);
  // A null record carries no task id to compare. While a request is pending it counts as that
  // request's failure; with nothing pending it is ignored.
  request.OnHttpEventWndCallback(nullptr);

  ASSERT_EQ(Start(request), 1);
  record.nTaskId = request.GetHttpTaskId();
  record.nEventKind = HTTP_EVENT_FAILED;
  // This code is not passed on: the completion reports the same fetch error as the other two
  // cases.
  record.nErrorCode = 7;
  request.OnHttpEventWndCallback(&record);

  EXPECT_THAT(callback.m_vecCompletions,
              ElementsAre(SCompletion{0, UPLOAD_ERROR_CLIENT, UPLOAD_ERR_INFO_FETCH},
                          SCompletion{0, UPLOAD_ERROR_CLIENT, UPLOAD_ERR_INFO_FETCH},
                          SCompletion{0, UPLOAD_ERROR_CLIENT, UPLOAD_ERR_INFO_FETCH}));
  EXPECT_EQ(request.GetState(), CRequestUploadInfo::kStateFailed);
}

TEST_F(RequestUploadInfoTest, TheLogShowsTheRequestButNeverTheLoginKey) {
  const Platform::Testing::CTempFolder folder(OLESTR("uploadlog"));
  ASSERT_FALSE(folder.Path().empty());
  const std::string strLog = U(folder.Path()) + "/upload.log";
  // Turned on before the request is made, because the first line looked for below is written by
  // StartRequest.
  Host::CHostConfig::Instance().SetLog(true, strLog);
  {
    CInfoCallback callback;
    CRequestUploadInfo request(&callback);
    // The empty object is chosen because it fails to parse, which makes _ParseUploadInfo write the
    // second line looked for below.
    EXPECT_EQ(RoundTrip(request, callback, 200, "frameElement.callback({});"),
              (SCompletion{0, 1, UPLOAD_ERR_INFO_PARSE}));
  }
  // Logging is switched off before the file is read, so the text checked is that of this one
  // request.
  Host::CHostConfig::Instance().SetLog(false, "");
  std::string strText;
  {
    Platform::CFile file;
    ASSERT_TRUE(file.Open(W(strLog), Platform::FileMode::Read));
    strText.resize(static_cast<std::size_t>(file.Size()));
    // The first resize makes room for the whole file; this one cuts the text to the bytes actually
    // read.
    strText.resize(static_cast<std::size_t>(file.Read(strText.data(), strText.size())));
  }
  // These lines must be found first: with an empty log the two checks for missing text at the end
  // would pass without proving anything.
  EXPECT_THAT(strText, HasSubstr("[info][CRequestUploadInfo::StartRequest] 开始请求上传信息"));
  EXPECT_THAT(strText, HasSubstr("PostData=size=1234&continue=1"));
  EXPECT_THAT(strText,
              HasSubstr("[info][CRequestUploadInfo::_ParseUploadInfo] 请求上传Json解析失败"));
  EXPECT_THAT(strText, Not(HasSubstr(kLoginKey)));
  // Looks for the cookie's field name as well, so a log line with the Cookie header would fail
  // even if the key in it were masked.
  EXPECT_THAT(strText, Not(HasSubstr("skey=")));
}

}  // namespace
}  // namespace UploadTest
