// The upload-info and verification interfaces, spoken to over loopback with raw requests.
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/File.h"
#include "platform/Format.h"
#include "service/LocalService.h"
#include "service/tests/ServiceTestClient.h"

namespace TarvexService {
namespace {

using Testing::CTempFolder;
using Testing::CTestConnection;
using Testing::ParseJson;
using Testing::RawReply;

// The same key appears inside kCookie, and kKeyToken is its token. All three have to change
// together, or the default request is refused before a test reaches what it checks.
constexpr char kKey[] = "@Kx9-login";
// Before the top bit is cleared the 32-bit sum is 2889068583; taking off 2147483648 leaves
// 741584935. Written as a literal, it checks MakeRequestToken without relying on any code that
// computes tokens.
constexpr int kKeyToken = 741584935;  // DJB2 of kKey, worked out by hand
constexpr char kMd5[] = "0123456789abcdef0123456789abcdef";
constexpr char kSha[] = "89abcdef0123456789abcdef0123456789abcdef";
constexpr char kCookie[] = "skey=@Kx9-login; uin=10001";

using Form = std::vector<std::pair<std::string, std::string>>;

// The fields in the order the engine sends them.
Form EngineForm() {
  // Size 1234567 is counted on elsewhere: the verdict check expects it, and the account limit test
  // adds to it up to the exact byte. The name holds a space, an ampersand, an equals sign and a
  // three-byte UTF-8 character, so it comes back whole only if encoding and decoding both work.
  return {{"size", "1234567"},
          {"continue", "1"},
          {"type", "3"},
          {"md5", kMd5},
          {"sha", kSha},
          {"uptype", "5"},
          {"upload_platfrom", "2"},
          {"bid", "lumo"},
          {"orifname", "my clip&1=2 \xE4\xBD\xA0.mp4"}};
}

// Replaces the value in place so the field keeps its position, because the order is compared with
// the service's log. A name that is absent is appended at the end, which is how optional fields
// such as vid get in.
void SetField(Form& form, const std::string& name, const std::string& value) {
  for (auto& [key, v] : form) {
    if (key == name) {
      v = value;
      return;
    }
  }
  form.emplace_back(name, value);
}

void DropField(Form& form, const std::string& name) {
  // Erases every pair with the name, so the field is absent from the body. That is a different
  // case from SetField with an empty text, which still sends "name=".
  std::erase_if(form, [&name](const auto& field) { return field.first == name; });
}

// The defaults together make a request that the default service accepts. A test changes just the
// part it is about, so a refusal can be put down to that part.
struct InfoRequest {
  Form form = EngineForm();
  std::string cookie = kCookie;
  std::string query = "g_tk=" + std::to_string(kKeyToken) + "&ver=3";
  std::string contentType = "application/x-www-form-urlencoded";
};

// Turns the request into the exact bytes to send. An empty cookie or content type leaves its
// header out altogether instead of sending an empty one, which is how the missing-cookie case is
// made.
std::string RequestText(const InfoRequest& r) {
  std::string body;
  for (const auto& [name, value] : r.form) {
    // Values are encoded and names are sent as they are. Without encoding, the "&1=2" inside the
    // default file name would be read as a field of its own.
    body += (body.empty() ? "" : "&") + name + "=" + Testing::PercentEncode(value);
  }
  std::string text = "POST /upload/info?" + r.query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!r.contentType.empty()) text += "Content-Type: " + r.contentType + "\r\n";
  if (!r.cookie.empty()) text += "Cookie: " + r.cookie + "\r\n";
  // The length is that of the encoded body, in which one byte such as 0xE4 takes three characters.
  // A count taken from the plain values would cut the form short.
  return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The JSON between "frameElement.callback(" and ");", as the engine finds it.
Json::Value Unwrap(const std::string& body) {
  const std::string open = "frameElement.callback(";
  const std::size_t start = body.find(open);
  // A missing opening is carried over as npos, so one test below covers both halves of the
  // wrapper. Either one missing gives a null value, which the malformed-reply test relies on.
  const std::size_t end = start == std::string::npos ? start : body.find(");", start);
  if (end == std::string::npos) return {};
  return ParseJson(body.substr(start + open.size(), end - start - open.size()));
}

// Each test gets a fresh folder and a running service from SetUp; a test that needs other options
// calls StartService again over the same folder. Requests then go from InfoRequest through
// RequestText to Exchange, and the answer comes back through Unwrap or ParseJson. Tests look at
// the service object as well, for its verdicts, request logs and fault counts.
class LocalServiceWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartService([](CLocalService::SOptions&) {});
  }

  void StartService(const std::function<void(CLocalService::SOptions&)>& adjust) {
    // The running service is destroyed before its successor is made, so two of them do not share
    // the data folder. The folder itself stays, and files a test has put there are found by the
    // next Start.
    m_service.reset();
    CLocalService::SOptions options;
    options.strDataDir = m_dir.Path();
    options.uUin = 10001;
    options.strLoginKey = kKey;
    // Runs after the defaults are filled in, so a test can override or clear any of them and still
    // inherit the rest.
    adjust(options);
    m_service = std::make_unique<CLocalService>(options);
    ASSERT_TRUE(m_service->Start());
  }

  // Opens a new connection for each request. The checks are EXPECT because an ASSERT cannot leave
  // a function that returns a value; when no reply comes, the caller gets status 0 and an empty
  // body to fail on.
  RawReply Exchange(const std::string& text) {
    CTestConnection connection;
    EXPECT_TRUE(connection.Connect(m_service->HttpPort()));
    auto reply = connection.Exchange(text);
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(RawReply{});
  }

  RawReply PostInfoRaw(const InfoRequest& request = {}) { return Exchange(RequestText(request)); }
  Json::Value PostInfo(const InfoRequest& request = {}) {
    const RawReply reply = PostInfoRaw(request);
    // Refusals also come with status 200: the outcome is in the JSON, where "s" is "f" and "em"
    // holds the code. Status errors are left to requests with a wrong path, method or transfer
    // encoding.
    EXPECT_EQ(reply.status, 200);
    return Unwrap(reply.body);
  }

  Json::Value GetVerify(const std::string& cookie = kCookie, const std::string& query = "ver=3") {
    std::string text = "GET /upload/verify?" + query + " HTTP/1.1\r\n";
    if (!cookie.empty()) text += "Cookie: " + cookie + "\r\n";
    const RawReply reply = Exchange(text + "\r\n");
    EXPECT_EQ(reply.status, 200);
    // Unlike upload info, this answer is bare JSON without the callback wrapper, so the first
    // character has to be the opening brace.
    EXPECT_EQ(reply.body.substr(0, 1), "{");
    return ParseJson(reply.body);
  }

  // Declared before the service so that it is destroyed after it: members go in reverse order, and
  // the service is gone by the time its folder is.
  CTempFolder m_dir{OLESTR("tarvex-service-test-")};
  std::unique_ptr<CLocalService> m_service;
};

TEST(RequestTokenTest, IsDjb2OverUtf16CodeUnitsWithTopBitCleared) {
  // The empty key is a case of its own. The plain hash would give its starting value 5381, but 0
  // is expected.
  EXPECT_EQ(MakeRequestToken(Platform::WString()), 0);
  // Worked through: 5381 * 33 + 97 = 177670, then * 33 + 98 = 5863208, then * 33 + 99 = 193485963.
  // Nothing wraps here, so this checks the bare formula.
  EXPECT_EQ(MakeRequestToken(Platform::Utf8ToUtf16("abc")), 193485963);
  EXPECT_EQ(MakeRequestToken(Platform::Utf8ToUtf16(kKey)), kKeyToken);
  // Beyond the Basic Multilingual Plane each surrogate counts, and the sum wraps many times.
  EXPECT_EQ(MakeRequestToken(Platform::Utf8ToUtf16(
                "\xE5\xAF\x86\xE9\x92\xA5\xF0\x9F\x98\x80-0123456789abcdefghij")),
            365854718);
}

TEST_F(LocalServiceWebTest, AcceptsTheEngineRequestAndAnswersInTheCallbackWrapper) {
  const RawReply reply = PostInfoRaw();
  ASSERT_EQ(reply.status, 200);
  // Searching backwards from position 0 can match at the very start and nowhere else, so this is a
  // prefix test. Together with the ending below it shows that nothing surrounds the wrapper.
  ASSERT_EQ(reply.body.rfind("frameElement.callback({", 0), 0u) << reply.body;
  ASSERT_EQ(reply.body.substr(reply.body.size() - 3), "});");
  const Json::Value json = Unwrap(reply.body);
  EXPECT_NE(json["s"].asString(), "f");
  EXPECT_EQ(json["em"].asInt(), 0);
  EXPECT_EQ(json["serverip"].asString(), "127.0.0.1");
  EXPECT_TRUE(json["serverport"].isInt());
  EXPECT_EQ(json["serverport"].asInt(), m_service->BlockPort());
  const std::string checkKey = json["checkkey"].asString();
  EXPECT_FALSE(checkKey.empty());
  EXPECT_LE(checkKey.size(), 608u);  // it must fit the block header's 304 bytes
  EXPECT_EQ(checkKey.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_FALSE(json["vid"].asString().empty());
  EXPECT_FALSE(json["fid"].asString().empty());

  // Asking for upload info already registers the file: the verdict knows it and its declared size,
  // but it is not complete since no block has been sent.
  const SVerdict verdict = m_service->UploadVerdict(json["vid"].asString());
  EXPECT_TRUE(verdict.bKnown);
  EXPECT_FALSE(verdict.bComplete);
  EXPECT_EQ(verdict.ullSize, 1234567u);

  const auto log = m_service->RecentUploadInfoRequests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].strPath, "/upload/info");
  // Compared with the plain form and not with the encoded text, so a lost field, a changed order
  // or a wrongly decoded name all show here.
  EXPECT_EQ(log[0].vecForm, EngineForm());  // decoded, in order
  EXPECT_TRUE(log[0].bHasCookie);
  EXPECT_EQ(log[0].strUin, "10001");
  EXPECT_EQ(log[0].nEm, 0);
  for (const auto& [name, value] : log[0].vecQuery) EXPECT_EQ(value.find(kKey), std::string::npos);
}

TEST_F(LocalServiceWebTest, SameFileGetsTheSameUploadAndItsVidContinuesIt) {
  // The two requests are identical and come over separate connections, so the upload has to be
  // recognised by what is declared about the file and not by the connection.
  const Json::Value first = PostInfo();
  const Json::Value second = PostInfo();
  EXPECT_EQ(first["vid"], second["vid"]);
  EXPECT_EQ(first["checkkey"], second["checkkey"]);
  EXPECT_EQ(first["fid"], second["fid"]);

  InfoRequest withVid;
  SetField(withVid.form, "vid", first["vid"].asString());
  EXPECT_EQ(PostInfo(withVid)["vid"], first["vid"]);

  InfoRequest otherFile;
  // One byte more with the same digests and name is enough to make another file, so the size is
  // part of what identifies an upload.
  SetField(otherFile.form, "size", "1234568");
  const Json::Value other = PostInfo(otherFile);
  EXPECT_EQ(other["em"].asInt(), 0);
  EXPECT_NE(other["vid"], first["vid"]);
  EXPECT_NE(other["checkkey"], first["checkkey"]);

  // A vid of another file is refused rather than mixed into it.
  SetField(otherFile.form, "vid", first["vid"].asString());
  const Json::Value refused = PostInfo(otherFile);
  EXPECT_EQ(refused["s"].asString(), "f");
  EXPECT_EQ(refused["em"].asInt(), kInfoErrVidMismatch);
}

// Each row spoils one aspect of a good request and names the code expected for it. Login faults, a
// wrong token and bad fields have separate codes, so a row also shows which check caught it.
TEST_F(LocalServiceWebTest, RefusesWhatARealServiceWouldRefuse) {
  const std::string goodQuery = "g_tk=" + std::to_string(kKeyToken) + "&ver=3";
  const struct {
    const char* name;
    std::function<void(InfoRequest&)> spoil;
    int em;
  } kCases[] = {
      {"no cookie", [](InfoRequest& r) { r.cookie.clear(); }, kInfoErrNoLogin},
      {"cookie without uin", [](InfoRequest& r) { r.cookie = "skey=@Kx9-login"; }, kInfoErrNoLogin},
      {"other login key",
       [](InfoRequest& r) {
         r.cookie = "skey=other; uin=10001";
         // The token is made to fit the other key. Left at the default it would be wrong too, and
         // the row could no longer show that the key itself is what gets refused.
         r.query = "g_tk=" + std::to_string(Testing::Djb2Token(OLESTR("other"))) + "&ver=3";
       },
       kInfoErrNoLogin},
      {"other account", [](InfoRequest& r) { r.cookie = "skey=@Kx9-login; uin=10002"; },
       kInfoErrNoLogin},
      {"wrong token", [](InfoRequest& r) { r.query = "g_tk=741584936&ver=3"; }, kInfoErrBadToken},
      {"no token", [](InfoRequest& r) { r.query = "ver=3"; }, kInfoErrBadField},
      {"no version", [&](InfoRequest& r) { r.query = "g_tk=" + std::to_string(kKeyToken); },
       kInfoErrBadField},
      {"not a form", [](InfoRequest& r) { r.contentType = "text/plain"; }, kInfoErrBadField},
      {"size missing", [](InfoRequest& r) { DropField(r.form, "size"); }, kInfoErrBadField},
      {"size empty", [](InfoRequest& r) { SetField(r.form, "size", ""); }, kInfoErrBadField},
      {"size zero", [](InfoRequest& r) { SetField(r.form, "size", "0"); }, kInfoErrBadField},
      {"size negative", [](InfoRequest& r) { SetField(r.form, "size", "-5"); }, kInfoErrBadField},
      {"size not a number", [](InfoRequest& r) { SetField(r.form, "size", "12a"); },
       kInfoErrBadField},
      {"md5 missing", [](InfoRequest& r) { DropField(r.form, "md5"); }, kInfoErrBadField},
      {"md5 short", [](InfoRequest& r) { SetField(r.form, "md5", "0123"); }, kInfoErrBadField},
      {"sha missing", [](InfoRequest& r) { DropField(r.form, "sha"); }, kInfoErrBadField},
      {"sha not hex", [](InfoRequest& r) { SetField(r.form, "sha", std::string(39, 'a') + "g"); },
       kInfoErrBadField},
      {"name missing", [](InfoRequest& r) { DropField(r.form, "orifname"); }, kInfoErrBadField},
      {"name empty", [](InfoRequest& r) { SetField(r.form, "orifname", ""); }, kInfoErrBadField},
      {"name too long",
       [](InfoRequest& r) { SetField(r.form, "orifname", std::string(1025, 'n')); },
       kInfoErrBadField},
      {"continue missing", [](InfoRequest& r) { DropField(r.form, "continue"); }, kInfoErrBadField},
      {"type other", [](InfoRequest& r) { SetField(r.form, "type", "4"); }, kInfoErrBadField},
      {"uptype missing", [](InfoRequest& r) { DropField(r.form, "uptype"); }, kInfoErrBadField},
      {"platform missing", [](InfoRequest& r) { DropField(r.form, "upload_platfrom"); },
       kInfoErrBadField},
      {"bid other", [](InfoRequest& r) { SetField(r.form, "bid", "other"); }, kInfoErrBadField},
  };
  for (const auto& c : kCases) {
    // Built anew for each row, so the damage done by one row does not carry over to the next.
    InfoRequest request;
    c.spoil(request);
    const Json::Value json = PostInfo(request);
    EXPECT_EQ(json["s"].asString(), "f") << c.name;
    EXPECT_EQ(json["em"].asInt(), c.em) << c.name;
    // A refusal must not hand out a check key, since that is what block requests carry to name
    // their upload.
    EXPECT_FALSE(json.isMember("checkkey")) << c.name;
  }
  const auto log = m_service->RecentUploadInfoRequests();
  // Refused requests are logged too, one entry each and oldest first, so entry 0 belongs to the
  // row without a cookie.
  ASSERT_EQ(log.size(), std::size(kCases));
  EXPECT_FALSE(log[0].bHasCookie);
  EXPECT_EQ(log[0].nEm, kInfoErrNoLogin);
}

// The steps build on each other: the first upload reserves 1234567 bytes, the second fills the
// account to the last byte, and the third meets the limit on their number. Changing a size or the
// order changes which limit is hit.
TEST_F(LocalServiceWebTest, AnAccountsLimitsAreRefusedWithCodesOfTheirOwn) {
  StartService([](CLocalService::SOptions& o) {
    o.limits.nMaxUploads = 2;
    o.limits.ullMaxReservedBytes = 3000000;
  });
  InfoRequest longest;
  // 1024 characters is the longest name accepted; the refusal table has the other side of the
  // border with 1025.
  SetField(longest.form, "orifname", std::string(1024, 'n'));
  EXPECT_EQ(PostInfo(longest)["em"].asInt(), 0);

  InfoRequest tooBig;
  SetField(tooBig.form, "md5", std::string(32, 'b'));
  // 1234567 + 1765434 = 3000001, against a limit of 3000000. The other digest makes this a second
  // file and not a repeat of the first.
  SetField(tooBig.form, "size", "1765434");  // with the first: 1 byte more than reserved
  Json::Value json = PostInfo(tooBig);
  EXPECT_EQ(json["em"].asInt(), kInfoErrNoRoom);
  EXPECT_NE(json["msg"].asString().find("3000000 bytes"), std::string::npos) << json["msg"];

  // Now the sum is exactly 3000000, so the limit itself is still allowed. It also shows that the
  // refused attempt took up neither bytes nor one of the two places.
  SetField(tooBig.form, "size", "1765433");
  EXPECT_EQ(PostInfo(tooBig)["em"].asInt(), 0);
  InfoRequest third;
  SetField(third.form, "md5", std::string(32, 'c'));
  // One byte more breaks both limits at once, as the bytes are used up and two uploads exist. The
  // expected code shows that the number of uploads is reported ahead of the room.
  SetField(third.form, "size", "1");
  json = PostInfo(third);
  EXPECT_EQ(json["em"].asInt(), kInfoErrTooMany);
  EXPECT_NE(json["msg"].asString().find("2 uploads"), std::string::npos) << json["msg"];
  EXPECT_FALSE(json.isMember("checkkey"));
}

TEST_F(LocalServiceWebTest, StartsOverADataFolderWithADeeplyNestedRecord) {
  // The service from SetUp has to be gone first, because the record is meant to be found by a
  // Start that comes after it was written.
  m_service.reset();
  {
    Platform::CFile file;
    ASSERT_TRUE(file.Open(m_dir.PathOf(OLESTR("v00000000000000a.json")),
                          Platform::FileMode::CreateTruncate));
    // The text is well-formed JSON, 10000 bytes and 5000 levels deep, so it is the depth that is
    // tried here and not broken syntax. The service has to set the file aside and still come up.
    const std::string text = std::string(5000, '[') + std::string(5000, ']');
    ASSERT_EQ(file.Write(text.data(), text.size()), static_cast<std::int64_t>(text.size()));
  }
  // Only Start, on this thread, logs about records.
  std::vector<std::string> lines;
  StartService([&lines](CLocalService::SOptions& o) {
    o.fnLog = [&lines](const std::string& line) {
      if (line.find("record") != std::string::npos) lines.push_back(line);
    };
  });
  EXPECT_EQ(PostInfo()["em"].asInt(), 0);
  // The callback refers to the local list, while the service is a member and would outlive it.
  // Destroying the service here ends that use before the list is read and goes away.
  m_service.reset();
  EXPECT_EQ(lines, std::vector<std::string>{
                       "[service] skipped a damaged upload record: v00000000000000a.json, kept "
                       "as v00000000000000a.json.damaged"});
}

TEST_F(LocalServiceWebTest, WithoutAConfiguredKeyAnyKeyMatchingItsTokenIsAccepted) {
  // With no key configured there is nothing to compare the cookie's key with, but the token is
  // still checked against that key. "abc" goes with 193485963, and the token of kKey is then
  // refused for it.
  StartService([](CLocalService::SOptions& o) { o.strLoginKey.clear(); });
  InfoRequest request;
  request.cookie = "skey=abc; uin=10001";
  request.query = "g_tk=193485963&ver=3";
  EXPECT_EQ(PostInfo(request)["em"].asInt(), 0);
  request.query = "g_tk=" + std::to_string(kKeyToken) + "&ver=3";
  EXPECT_EQ(PostInfo(request)["em"].asInt(), kInfoErrBadToken);
}

TEST_F(LocalServiceWebTest, VerificationAnswersWhetherACodeIsDemanded) {
  Json::Value json = GetVerify();
  EXPECT_NE(json["s"].asString(), "f");
  EXPECT_EQ(json["em"].asInt(), 0);
  EXPECT_EQ(json["is_verification"].asInt(), 0);
  EXPECT_EQ(GetVerify("")["em"].asInt(), kInfoErrNoLogin);
  EXPECT_EQ(GetVerify("", "ver=3")["s"].asString(), "f");
  EXPECT_EQ(GetVerify(kCookie, "x=1")["em"].asInt(), kInfoErrBadField);
  // The four requests so far demanded no code, so the count is still zero. It counts answers that
  // ask for a code, not requests for verification.
  EXPECT_EQ(m_service->GetFaultCounts().nVerifyDemanded, 0);

  m_service->SetDemandVerifyCode(true, "w7k3");
  json = GetVerify();
  EXPECT_EQ(json["em"].asInt(), 0);
  EXPECT_EQ(json["is_verification"].asInt(), 1);
  EXPECT_EQ(m_service->GetFaultCounts().nVerifyDemanded, 1);
  // Four requests came before the demand and one after it. The refused ones are in the log as
  // well, and the newest entry is at the back.
  ASSERT_EQ(m_service->RecentVerifyRequests().size(), 5u);
  EXPECT_TRUE(m_service->RecentVerifyRequests().back().bHasCookie);
}

TEST_F(LocalServiceWebTest, DemandedCodeMustMatchOrUploadInfoIsRefusedWith2906) {
  m_service->SetDemandVerifyCode(true, "w7k3");
  // A null pointer leaves the field out of the form, while an empty text sends it without a value.
  // The third row uses this: the code is right, yet an empty key still gets it refused.
  const struct {
    const char* name;
    const char* key;
    const char* code;
    int em;
  } kCases[] = {
      {"no code", nullptr, nullptr, kInfoErrVerifyCode},
      {"wrong code", "session-1", "w7k4", kInfoErrVerifyCode},
      {"code without key", "", "w7k3", kInfoErrVerifyCode},
      {"matching code", "session-1", "w7k3", 0},
  };
  for (const auto& c : kCases) {
    InfoRequest request;
    if (c.key) SetField(request.form, "verification_key", c.key);
    if (c.code) SetField(request.form, "verification_code", c.code);
    const Json::Value json = PostInfo(request);
    EXPECT_EQ(json["em"].asInt(), c.em) << c.name;
    // Compares two truth values, so "s" has to be "f" exactly when a code is expected: a refusal
    // without the mark fails, and so does an acceptance with it.
    EXPECT_EQ(json["s"].asString() == "f", c.em != 0) << c.name;
  }
  EXPECT_EQ(m_service->GetFaultCounts().nVerifyRejected, 3);
}

TEST_F(LocalServiceWebTest, FaultsOfTheWebInterfacesAreMetAndCounted) {
  SFaults faults;
  faults.refuse.nTimes = 1;
  faults.refuse.nEm = 1777;
  faults.refuse.strMsg = "busy";
  m_service->SetFaults(faults);
  Json::Value json = PostInfo();
  EXPECT_EQ(json["s"].asString(), "f");
  EXPECT_EQ(json["em"].asInt(), 1777);
  EXPECT_EQ(json["msg"].asString(), "busy");
  EXPECT_EQ(PostInfo()["em"].asInt(), 0);  // it fired once only
  EXPECT_EQ(m_service->GetFaultCounts().nRefusedUploadInfos, 1);

  // Starts from an empty set, so the refusal used above is not armed again by the second
  // SetFaults.
  faults = SFaults{};
  faults.malformed.nTimes = SFaults::kAlways;
  faults.malformed.uTargets = kTargetUploadInfo | kTargetVerify;
  // The delay is aimed at verification alone, so the upload-info reply below does not use it up.
  // The verification reply then meets two faults at once, delayed and malformed, which gives the
  // counts 2 and 1.
  faults.delay.nTimes = 1;
  faults.delay.uTargets = kTargetVerify;
  faults.delay.nMs = 50;
  m_service->SetFaults(faults);
  const RawReply info = PostInfoRaw();
  EXPECT_EQ(info.status, 200);
  // The status stays 200 and the damage is in the body, so the client has to notice it when
  // parsing.
  EXPECT_TRUE(Unwrap(info.body).isNull()) << info.body;
  const RawReply verify =
      Exchange("GET /upload/verify?ver=3 HTTP/1.1\r\nCookie: " + std::string(kCookie) + "\r\n\r\n");
  EXPECT_EQ(verify.status, 200);
  EXPECT_TRUE(ParseJson(verify.body).isNull()) << verify.body;
  const SFaultCounts counts = m_service->GetFaultCounts();
  EXPECT_EQ(counts.nMalformedReplies, 2);
  EXPECT_EQ(counts.nDelayedReplies, 1);
  m_service->ResetFaultCounts();
  EXPECT_EQ(m_service->GetFaultCounts().nMalformedReplies, 0);
}

// The log goes to a terminal (tarvex-service writes it to standard error): what a client or a
// file name brings must not reach it as control characters.
TEST_F(LocalServiceWebTest, LogLinesEscapeControlCharactersOfClientTextsAndFileNames) {
  // C1 controls and DEL, which Windows names may hold too (C0 they may not).
  const std::string kName =
      "v\xC2\x9B"
      "2J\x7F.json";
  {
    Platform::CFile record;
    ASSERT_TRUE(record.Open(Platform::JoinPath(m_dir.Path(), Platform::Utf8ToUtf16(kName)),
                            Platform::FileMode::CreateTruncate));
    // A lone brace is not complete JSON, so Start skips the record and has to print its name,
    // which is what brings the control characters to the log.
    ASSERT_EQ(record.Write("{", 1), 1);
  }
  std::mutex lock;
  std::vector<std::string> lines;
  StartService([&](CLocalService::SOptions& options) {
    // With account 0 the cookie's uin is not compared with a configured one, so a uin full of
    // control characters is accepted and reaches the log.
    options.uUin = 0;
    options.fnLog = [&](const std::string& line) {
      std::lock_guard<std::mutex> guard(lock);
      lines.push_back(line);
    };
  });
  InfoRequest request;
  request.cookie =
      "skey=@Kx9-login; uin=\x1b[2J\x1b[H\x07\xC2\x9B"
      "1\x7F";
  EXPECT_EQ(PostInfo(request)["em"].asInt(), 0);
  EXPECT_EQ(GetVerify(request.cookie)["em"].asInt(), 0);
  // The log callback refers to the lock and the list, both local to this test, while the service
  // is a member. Stopping it here comes before they go out of scope.
  m_service->Stop();

  std::lock_guard<std::mutex> guard(lock);
  const std::string kUinShown = "uin=\\x1b[2J\\x1b[H\\x07\\u009b1\\x7f ";
  int nUinLines = 0;
  bool bSkipLine = false;
  for (const std::string& line : lines) {
    bool bControl = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
      // In UTF-8 the C1 controls U+0080 to U+009F are C2 followed by 80 to 9F, so the next byte
      // has to be looked at as well; C2 A0 is already a printable character. A line break inside a
      // line counts as a control too.
      bControl = bControl || c < 0x20 || c == 0x7F || (c == 0xC2 && next >= 0x80 && next < 0xA0);
    }
    EXPECT_FALSE(bControl) << line;
    if (line.find(kUinShown) != std::string::npos) ++nUinLines;
    if (line.find("v\\u009b2J\\x7f.json") != std::string::npos) bSkipLine = true;
  }
  // One line for the upload-info request and one for the verification request, so both interfaces
  // are shown to escape the account text.
  EXPECT_EQ(nUinLines, 2);
  EXPECT_TRUE(bSkipLine);
}

TEST_F(LocalServiceWebTest, UnknownAddressesAndMethodsAreHttpErrors) {
  EXPECT_EQ(Exchange("GET /upload/other HTTP/1.1\r\n\r\n").status, 404);
  // The path exists but takes another method, hence 405 and not the 404 of an unknown path. Such
  // requests fail at the HTTP level, without the JSON refusal that a bad field gets.
  EXPECT_EQ(Exchange("GET /upload/info?g_tk=1&ver=1 HTTP/1.1\r\n\r\n").status, 405);
  EXPECT_EQ(Exchange("POST /upload/verify?ver=1 HTTP/1.1\r\nContent-Length: 0\r\n\r\n").status,
            405);
  EXPECT_EQ(Exchange("GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n").status, 501);
}

TEST_F(LocalServiceWebTest, KeepsAConnectionForSeveralRequests) {
  CTestConnection connection;
  ASSERT_TRUE(connection.Connect(m_service->HttpPort()));
  for (int i = 0; i < 3; ++i) {
    // Uses the connection directly, as the fixture's Exchange would open a new one each time.
    // HTTP/1.1 keeps a connection open unless told otherwise, so no header asks for it.
    const auto reply = connection.Exchange(RequestText(InfoRequest{}));
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(Unwrap(reply->body)["em"].asInt(), 0);
  }
}

TEST_F(LocalServiceWebTest, ConnectionsThatSayNothingDoNotLockOtherClientsOut) {
  // As many as the table holds, on both servers.
  std::vector<std::unique_ptr<CTestConnection>> silent;
  for (std::uint16_t port : {m_service->HttpPort(), m_service->BlockPort()}) {
    for (int i = 0; i < 64; ++i) {
      // Kept in the list until the test ends, so all 128 connections are still open while the two
      // real requests are made.
      silent.push_back(std::make_unique<CTestConnection>());
      ASSERT_TRUE(silent.back()->Connect(port)) << i;
    }
  }
  EXPECT_EQ(PostInfo()["em"].asInt(), 0);
  CTestConnection block;
  ASSERT_TRUE(block.Connect(m_service->BlockPort()));
  const auto reply = block.Exchange("GET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(reply);
  // The path is unknown to the block server, but an answer of any kind is what counts: it shows
  // that a new client was served despite the 64 silent ones.
  EXPECT_EQ(reply->status, 404);
}

TEST_F(LocalServiceWebTest, WrittenClientConfigLeadsTheClientHere) {
  const Platform::WString path = Platform::JoinPath(m_dir.Path(), Platform::Utf8ToUtf16("c.json"));
  // Both passes write to the same path, so the second also shows that an existing file is
  // replaced, and that the login key is in it just when asked for.
  for (bool bWithKey : {false, true}) {
    ASSERT_TRUE(m_service->WriteClientConfig(path, bWithKey));
    Platform::CFile file;
    ASSERT_TRUE(file.Open(path, Platform::FileMode::Read));
    std::string text(static_cast<std::size_t>(file.Size()), '\0');
    ASSERT_EQ(file.Read(text.data(), text.size()), static_cast<std::int64_t>(text.size()));
    const Json::Value config = ParseJson(text);
    EXPECT_EQ(config["login"]["uin"].asUInt(), 10001u);
    EXPECT_EQ(config["login"].isMember("skey"), bWithKey);
    if (bWithKey) {
      EXPECT_EQ(config["login"]["skey"].asString(), kKey);
    }
#if !defined(_WIN32)
    // Owner read and write and nothing more, compared as an exact set. The file can hold the login
    // key, so it must not be readable by other users, even on the pass without the key.
    const auto perms = std::filesystem::status(Platform::Utf16ToUtf8(path)).permissions();
    EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif

    // The client formats the templates with the token and its protocol version.
    const std::string info =
        Platform::Format(config["urls"]["CGI_UPLOADINFO_REQUEST"].asString(), kKeyToken, 3);
    const std::string verify =
        Platform::Format(config["urls"]["CGI_GIVE_UPLOAD_CHECK_VERIFY"].asString(), 3);
    const std::string prefix = "http://127.0.0.1:" + std::to_string(m_service->HttpPort());
    ASSERT_EQ(info.rfind(prefix, 0), 0u) << info;
    ASSERT_EQ(verify.rfind(prefix, 0), 0u) << verify;
    InfoRequest request;
    const std::string target = info.substr(prefix.size());
    // The query from the written file replaces the default, so the request succeeds only if the
    // template itself carries the right parameters.
    request.query = target.substr(target.find('?') + 1);
    ASSERT_EQ(target.substr(0, target.find('?')), "/upload/info");
    EXPECT_EQ(PostInfo(request)["em"].asInt(), 0);
    const std::string verifyTarget = verify.substr(prefix.size());
    ASSERT_EQ(verifyTarget.substr(0, verifyTarget.find('?')), "/upload/verify");
    EXPECT_EQ(GetVerify(kCookie, verifyTarget.substr(verifyTarget.find('?') + 1))["em"].asInt(), 0);
  }
}

// The embedded client takes the addresses directly; they must be the ones the file names.
TEST_F(LocalServiceWebTest, ClientUrlsAreTheWrittenConfigsUrls) {
  const std::map<std::string, std::string> urls = m_service->ClientUrls();
  ASSERT_EQ(urls.size(), 2u + kWebKindCount);
  const Platform::WString path = Platform::JoinPath(m_dir.Path(), Platform::Utf8ToUtf16("c.json"));
  ASSERT_TRUE(m_service->WriteClientConfig(path, false));
  Platform::CFile file;
  ASSERT_TRUE(file.Open(path, Platform::FileMode::Read));
  std::string text(static_cast<std::size_t>(file.Size()), '\0');
  ASSERT_EQ(file.Read(text.data(), text.size()), static_cast<std::int64_t>(text.size()));
  const Json::Value written = ParseJson(text)["urls"];
  // Equal sizes together with a match for each name mean that neither side has an address the
  // other lacks. A name missing from the file would read as an empty text and fail the comparison.
  ASSERT_EQ(written.size(), urls.size());
  for (const auto& [name, url] : urls) EXPECT_EQ(written[name].asString(), url) << name;
  // The slash at the end closes the port number; without it port 4000 would also match an address
  // with port 40001.
  const std::string prefix = "http://127.0.0.1:" + std::to_string(m_service->HttpPort()) + "/";
  EXPECT_EQ(urls.at("CGI_UPLOADINFO_REQUEST").rfind(prefix, 0), 0u);
  EXPECT_EQ(urls.at("CGI_GIVE_UPLOAD_CHECK_VERIFY").rfind(prefix, 0), 0u);
}

}  // namespace
}  // namespace TarvexService
