// The page's server from outside: raw HTTP requests on loopback, as a foreign page, a
// rebinding name or a script on another port would send them.
#include "webui/WebServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Lock.h"
#include "platform/Socket.h"
#include "platform/Text.h"
#include "platform/tests/TestSupport.h"
#include "service/tests/ServiceTestClient.h"
#include "webui/RequestGate.h"

namespace TarvexWebUi {
namespace {

using TarvexService::Testing::CTestConnection;
using TarvexService::Testing::ParseJson;
using TarvexService::Testing::RawReply;

// As long as a token the server would make itself, 32 digits. It is fixed so that the cases can
// spell out wrong variants of it.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Stands in for the manager: it answers with fixed data and records each call, so a test can tell
// which requests got past the server's checks. The server calls it from its connection threads
// while the test thread reads the record, hence the lock and the atomic counter.
class CFakeBackend : public IWebBackend {
 public:
  Json::Value State() override {
    Json::Value state;
    state["account"] = "someone";
    Json::Value item;
    item["id"] = "7";
    item["name"] = "holiday.mp4";
    // Appending to a member that does not exist yet creates the array, so the queue holds this one
    // item.
    state["queue"].append(item);
    return state;
  }
  Json::Value Library() override {
    Json::Value library;
    library["videos"]["items"][0]["vid"] = "v1";
    return library;
  }
  Json::Value Progress() override {
    Json::Value progress(Json::arrayValue);
    Json::Value sample;
    sample["id"] = "7";
    // Counts up with each sample, so a test can wait for the second one and know that sampling
    // goes on.
    sample["uploaded"] = ++m_nSamples;
    progress.append(sample);
    return progress;
  }
  bool Call(const SPageCall& call, const Json::Value& args, Json::Value& result,
            std::string& strError) override {
    Platform::CAutoLock lock(m_lock);
    // FastWriter ends its text with a line break, which is why the expected records end in one
    // too: RemoveUploadFile with "7" is kept as RemoveUploadFile ["7"] and a newline. The call is
    // recorded before it is judged, so refused calls appear as well.
    m_vecCalls.push_back(std::string(call.pszMethod) + " " + Json::FastWriter().write(args));
    // A staged file arrives here as a full path, so it is recognised by its ending. The method is
    // compared first; for other calls the first argument is not read as text here.
    const bool bRefusedFile = call.pszMethod == std::string_view("AddUploadFile") &&
                              args[0].asString().ends_with("refused.mp4");
    if (args.size() == 1 && (args[0] == "refused" || bRefusedFile)) {
      strError = "no such item";
      return false;
    }
    // The result is the number of calls so far, a value that differs from call to call.
    result = static_cast<int>(m_vecCalls.size());
    return true;
  }
  // Returns a copy made under the lock, so the caller can compare it while connection threads are
  // still running.
  std::vector<std::string> Calls() {
    Platform::CAutoLock lock(m_lock);
    return m_vecCalls;
  }

 private:
  Platform::CCriticalSection m_lock;
  std::vector<std::string> m_vecCalls;
  // Atomic because Progress counts without taking m_lock.
  std::atomic<int> m_nSamples{0};
};

// Starts a real server on a free loopback port for each test, with the fake backend and a
// temporary staging folder. The helpers build requests from parts: Host and TokenHeader give
// single header lines, Write and FileHeaders give the full set a call or a file needs to pass. A
// test breaks one rule by leaving out or changing one part.
class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SWebOptions options;
    options.strToken = kToken;
    // This address comes back in the img-src part of the content security policy that the first
    // test expects.
    options.strImageHost = "http://127.0.0.1:9";
    // Checked first, since the staging folder is made inside this temporary one.
    ASSERT_FALSE(m_staging.Path().empty());
    options.strStagingFolder = StagingFolder();
    // Far above any disk, so that both of its refusals can be met.
    options.llMaxFileBytes = kMaxFileBytes;
    ASSERT_TRUE(m_server.Start(options, &m_backend));
    // Taken after Start, because the port is left at 0 in the options and is known only once the
    // server has bound one. The gate compares Host with exactly this text.
    m_strHost = "127.0.0.1:" + std::to_string(m_server.Port());
    m_strOrigin = "http://" + m_strHost;
  }

  // |strHead| is the request line and header lines after Host, each ending in CRLF.
  std::optional<RawReply> Send(const std::string& strRequestLine, const std::string& strHeaders,
                               const std::string& strBody = {}) {
    // A new connection for each request, so that a refusal that closes one does not disturb the
    // next case.
    CTestConnection connection;
    if (!connection.Connect(m_server.Port())) return std::nullopt;
    std::string strRequest = strRequestLine + "\r\n" + strHeaders;
    // An empty body sends no Content-Length at all. A case that needs a length of 0 has to write
    // the header itself.
    if (!strBody.empty())
      strRequest += "Content-Length: " + std::to_string(strBody.size()) + "\r\n";
    strRequest += "\r\n" + strBody;
    return connection.Exchange(strRequest);
  }
  std::string Host() const { return "Host: " + m_strHost + "\r\n"; }
  static std::string TokenHeader() { return std::string("X-Tvx-Token: ") + kToken + "\r\n"; }
  // The headers with which a call passes the gate: the right host, the token, the page's own
  // origin and the JSON type.
  std::string Write() const {
    return Host() + TokenHeader() + "Origin: " + m_strOrigin +
           "\r\nContent-Type: application/json\r\n";
  }
  static std::string HeaderOf(const RawReply& reply, const std::string& strName) {
    // The line break in front ties the match to the start of a header line, so "Type" does not
    // match inside "Content-Type". The comparison is case-sensitive.
    const std::string strKey = "\r\n" + strName + ": ";
    const std::size_t at = reply.head.find(strKey);
    // A missing header gives an empty text, which lets a test expect that a header is absent.
    if (at == std::string::npos) return {};
    const std::size_t start = at + strKey.size();
    return reply.head.substr(start, reply.head.find("\r\n", start) - start);
  }

  // 2 to the power of 56 bytes, or 64 PiB. A length between the disk's free space and this limit
  // meets the 507, and one above it the 413.
  static constexpr std::int64_t kMaxFileBytes = std::int64_t{1} << 56;
  // A folder below the temporary one that SetUp does not create, so the first file to arrive has
  // to make it.
  Platform::WString StagingFolder() const { return m_staging.PathOf(OLESTR("staging")); }
  std::vector<std::string> StagedNames() const {
    std::vector<std::string> vecNames;
    for (const Platform::WString& strName : Platform::ListDirectory(StagingFolder())) {
      vecNames.push_back(Platform::Utf16ToUtf8(strName));
    }
    // Sorted so that the order of the directory listing does not matter. A space sorts before a
    // dot, so "holiday clip (2).mp4" comes before "holiday clip.mp4".
    std::sort(vecNames.begin(), vecNames.end());
    return vecNames;
  }
  // The name goes into the request line as given, so a caller writes it percent-encoded: a space
  // is %20.
  static std::string FileLine(const std::string& strName) {
    return "PUT /api/files/" + strName + " HTTP/1.1";
  }
  std::string FileHeaders() const {
    return Host() + TokenHeader() + "Origin: " + m_strOrigin + "\r\nContent-Type: video/mp4\r\n";
  }
  // Ends after the last header without the blank line, so a test can still add a Content-Length or
  // leave it out.
  std::string FileHead(const std::string& strName) const {
    return FileLine(strName) + "\r\n" + FileHeaders();
  }

  // Declared before the server, like the sockets and the backend. Members are destroyed in reverse
  // order, so the server stops before anything its threads use goes away.
  Platform::Testing::CTempFolder m_staging{OLESTR("tvx-staging-")};
  Platform::CSocketsScope m_sockets;
  CFakeBackend m_backend;
  CWebServer m_server;
  std::string m_strHost, m_strOrigin;
};

// Sends one request for each rule of the gate and of the call list, most of them differing from a
// passing request in a single part, so that the status shows which rule answered. The refusals
// must leave the backend untouched, which the list of recorded calls checks at the end.
TEST_F(WebServerTest, EachRequestIsJudgedByItsHostTokenOriginAndType) {
  const std::string kCall = R"({"method":"RemoveUploadFile","args":["7"]})";
  // The same address with another port is another origin, which is what a script served by a
  // different local program would send.
  const std::string kOtherOrigin = "Origin: http://127.0.0.1:1\r\n";
  // Several cases come in pairs around a limit. A bandwidth cap of 4398046511104 bytes, 4096 times
  // 2 to the power of 30, passes with 200, and one byte more gives 400. Five cases reach the
  // backend: the two good removals, the running limit, the cap, and the removal the fake answers
  // with 409.
  const struct {
    const char* name;
    std::string line;
    std::string headers;
    std::string body;
    int status;
  } kCases[] = {
      {"state with the token header", "GET /api/state HTTP/1.1", Host() + TokenHeader(), "", 200},
      {"state with the cookie", "GET /api/state HTTP/1.1",
       Host() + "Cookie: a=b; tvx_token=" + kToken + "\r\n", "", 200},
      {"state with the page's origin", "GET /api/state HTTP/1.1",
       Host() + TokenHeader() + "Origin: " + m_strOrigin + "\r\nSec-Fetch-Site: same-origin\r\n",
       "", 200},
      {"rebound name", "GET /api/state HTTP/1.1",
       "Host: evil.example:" + std::to_string(m_server.Port()) + "\r\n" + TokenHeader(), "", 421},
      {"localhost name", "GET /api/state HTTP/1.1",
       "Host: localhost:" + std::to_string(m_server.Port()) + "\r\n" + TokenHeader(), "", 421},
      {"other port in Host", "GET /api/state HTTP/1.1", "Host: 127.0.0.1:1\r\n" + TokenHeader(), "",
       421},
      {"no Host", "GET /api/state HTTP/1.1", TokenHeader(), "", 421},
      {"no token", "GET /api/state HTTP/1.1", Host(), "", 401},
      {"wrong token", "GET /api/state HTTP/1.1",
       Host() + "X-Tvx-Token: 0123456789abcdef0123456789abcdee\r\n", "", 401},
      {"token prefix", "GET /api/state HTTP/1.1", Host() + "X-Tvx-Token: 0123\r\n", "", 401},
      {"token in the query of an api call", "GET /api/state?t=" + std::string(kToken) + " HTTP/1.1",
       Host(), "", 401},
      {"cookie of another name", "GET /api/state HTTP/1.1",
       Host() + "Cookie: xtvx_token=" + kToken + "\r\n", "", 401},
      {"foreign origin reading", "GET /api/state HTTP/1.1", Host() + TokenHeader() + kOtherOrigin,
       "", 403},
      {"cross-site fetch", "GET /api/events HTTP/1.1",
       Host() + TokenHeader() + "Sec-Fetch-Site: same-site\r\n", "", 403},
      {"OPTIONS", "OPTIONS /api/call HTTP/1.1", Host() + TokenHeader() + kOtherOrigin, "", 405},
      {"OPTIONS without token", "OPTIONS /api/call HTTP/1.1", Host(), "", 405},
      {"call", "POST /api/call HTTP/1.1", Write(), kCall, 200},
      {"call with charset", "POST /api/call HTTP/1.1",
       Host() + TokenHeader() + "Origin: " + m_strOrigin +
           "\r\nContent-Type: application/json; charset=utf-8\r\n",
       kCall, 200},
      {"call without origin", "POST /api/call HTTP/1.1",
       Host() + TokenHeader() + "Content-Type: application/json\r\n", kCall, 403},
      {"call from a foreign origin", "POST /api/call HTTP/1.1",
       Host() + TokenHeader() + kOtherOrigin + "Content-Type: application/json\r\n", kCall, 403},
      {"call as a form", "POST /api/call HTTP/1.1",
       Host() + TokenHeader() + "Origin: " + m_strOrigin + "\r\nContent-Type: text/plain\r\n",
       kCall, 415},
      {"call by GET", "GET /api/call HTTP/1.1", Host() + TokenHeader(), "", 405},
      {"state by POST", "POST /api/state HTTP/1.1", Write(), "{}", 405},
      {"library", "GET /api/library HTTP/1.1", Host() + TokenHeader(), "", 200},
      {"library without token", "GET /api/library HTTP/1.1", Host(), "", 401},
      {"library from a foreign origin", "GET /api/library HTTP/1.1",
       Host() + TokenHeader() + kOtherOrigin, "", 403},
      {"library cross-site", "GET /api/library HTTP/1.1",
       Host() + TokenHeader() + "Sec-Fetch-Site: cross-site\r\n", "", 403},
      {"library rebound", "GET /api/library HTTP/1.1",
       "Host: evil.example:" + std::to_string(m_server.Port()) + "\r\n" + TokenHeader(), "", 421},
      {"library by POST", "POST /api/library HTTP/1.1", Write(), "{}", 405},
      {"unknown api", "GET /api/secrets HTTP/1.1", Host() + TokenHeader(), "", 404},
      {"method outside the allow-list", "POST /api/call HTTP/1.1", Write(),
       R"({"method":"SaveUploadFileList","args":[]})", 403},
      {"allowed method, pointer-like argument", "POST /api/call HTTP/1.1", Write(),
       R"({"method":"RemoveUploadFile","args":[140737488355328]})", 400},
      {"allowed method, too many arguments", "POST /api/call HTTP/1.1", Write(),
       R"({"method":"RemoveUploadFile","args":["7","8"]})", 400},
      {"not JSON", "POST /api/call HTTP/1.1", Write(), "{\"method\":", 400},
      {"a number beyond 64 bits", "POST /api/call HTTP/1.1", Write(),
       R"({"method":"RequestUploadVideos","args":[18446744073709551615]})", 400},
      {"a number beyond 64 bits as a fraction", "POST /api/call HTTP/1.1", Write(),
       R"({"method":"RequestUploadVideos","args":[1e19]})", 400},
      {"no uploads at once", "POST /api/call HTTP/1.1", Write(),
       R"({"method":"SetRunningLimit","args":[0]})", 400},
      {"a running limit as text", "POST /api/call HTTP/1.1", Write(),
       R"({"method":"SetRunningLimit","args":["3"]})", 400},
      {"a negative cap", "POST /api/call HTTP/1.1", Write(),
       R"({"method":"SetBandwidthCap","args":[-1]})", 400},
      {"a cap above 4096 GiB", "POST /api/call HTTP/1.1", Write(),
       R"({"method":"SetBandwidthCap","args":[4398046511105]})", 400},
      {"a running limit", "POST /api/call HTTP/1.1", Write(),
       R"({"method":"SetRunningLimit","args":[4]})", 200},
      {"a cap", "POST /api/call HTTP/1.1", Write(),
       R"({"method":"SetBandwidthCap","args":[4398046511104]})", 200},
      {"refused by the manager", "POST /api/call HTTP/1.1", Write(),
       R"({"method":"RemoveUploadFile","args":["refused"]})", 409},
      {"staging name with a folder", "PUT /api/files/..%2Fx.mp4 HTTP/1.1",
       Host() + TokenHeader() + "Origin: " + m_strOrigin + "\r\nContent-Type: video/mp4\r\n", "",
       400},
      {"staging name with a backslash", "PUT /api/files/a%5Cb.mp4 HTTP/1.1",
       Host() + TokenHeader() + "Origin: " + m_strOrigin + "\r\nContent-Type: video/mp4\r\n", "",
       400},
      {"staging name dot-dot", "PUT /api/files/.. HTTP/1.1",
       Host() + TokenHeader() + "Origin: " + m_strOrigin + "\r\nContent-Type: video/mp4\r\n", "",
       400},
      {"staging name badly encoded", "PUT /api/files/a%2 HTTP/1.1",
       Host() + TokenHeader() + "Origin: " + m_strOrigin + "\r\nContent-Type: video/mp4\r\n", "",
       400},
      {"file as a form", "PUT /api/files/a.mp4 HTTP/1.1",
       Host() + TokenHeader() + "Origin: " + m_strOrigin +
           "\r\nContent-Type: multipart/form-data\r\n",
       "", 415},
      {"file without origin", "PUT /api/files/a.mp4 HTTP/1.1",
       Host() + TokenHeader() + "Content-Type: video/mp4\r\n", "", 403},
      {"page without token", "GET / HTTP/1.1", Host(), "", 401},
      {"page with a wrong t", "GET /?t=nope HTTP/1.1", Host(), "", 401},
      {"page with t", "GET /?t=" + std::string(kToken) + " HTTP/1.1", Host(), "", 200},
      {"page script with the cookie", "GET /app.js HTTP/1.1",
       Host() + "Cookie: tvx_token=" + kToken + "\r\n", "", 200},
      {"page script with t only", "GET /app.js?t=" + std::string(kToken) + " HTTP/1.1", Host(), "",
       401},
      {"page by POST", "POST / HTTP/1.1", Write(), "{}", 405},
      {"unknown page", "GET /etc/passwd HTTP/1.1", Host() + TokenHeader(), "", 404},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Send waits for the whole reply before the next case starts, so the backend records the calls
    // in the order of the table.
    const auto reply = Send(c.line, c.headers, c.body);
    ASSERT_TRUE(reply);
    // On a mismatch the body is printed, and for a refusal it holds the reason in words.
    EXPECT_EQ(reply->status, c.status) << reply->body;
    // Every reply, refusals included, carries the same protections and no CORS grant.
    EXPECT_EQ(HeaderOf(*reply, "Content-Security-Policy"),
              "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; img-src 'self' "
              "http://127.0.0.1:9");
    EXPECT_EQ(HeaderOf(*reply, "X-Frame-Options"), "DENY");
    EXPECT_EQ(HeaderOf(*reply, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(HeaderOf(*reply, "Referrer-Policy"), "no-referrer");
    EXPECT_EQ(HeaderOf(*reply, "Cache-Control"), "no-store");
    // Without such a header a browser does not let a page from another origin read the reply.
    EXPECT_EQ(reply->head.find("Access-Control-"), std::string::npos);
  }
  // Only the calls that passed every check reached the backend.
  EXPECT_EQ(m_backend.Calls(),
            (std::vector<std::string>{"RemoveUploadFile [\"7\"]\n", "RemoveUploadFile [\"7\"]\n",
                                      "SetRunningLimit [4]\n", "SetBandwidthCap [4398046511104]\n",
                                      "RemoveUploadFile [\"refused\"]\n"}));
}

// Goes through the argument rules of the video and album calls. Wrong arguments for an allowed
// method give 400, while a method that is not offered to the page gives 403 whatever its arguments
// are.
TEST_F(WebServerTest, VideoAndAlbumCallsNameTheirVideosAndAlbumsByOneIdOfTheirKind) {
  const struct {
    const char* name;
    std::string body;
    int status;
  } kCases[] = {
      {"sort", R"({"method":"SortUploadVideos","args":[5]})", 200},
      {"a page", R"({"method":"OnVideoListPageClick","args":[3]})", 200},
      {"next page", R"({"method":"OnVideoListPageDown","args":[]})", 200},
      {"delete", R"({"method":"DeleteUploadedVideo","args":["v1"]})", 200},
      // The manager joins ids with "|": one holding it would name other videos too.
      {"delete of joined ids", R"({"method":"DeleteUploadedVideo","args":["v1|v2"]})", 400},
      {"delete by pointer", R"({"method":"DeleteUploadedVideo","args":[140737488355328]})", 400},
      {"recommend", R"({"method":"OnRecommendVideos","args":["v1",1]})", 200},
      {"recommend with a flag", R"({"method":"OnRecommendVideos","args":["v1",true]})", 400},
      {"release", R"({"method":"OnUploadManualRelease","args":["v1",1]})", 200},
      {"retry", R"({"method":"RetryUploadVideoItem","args":["v1"]})", 200},
      {"albums", R"({"method":"RequestUploadAlbumList","args":[1]})", 200},
      {"an album's videos", R"({"method":"RequestUploadAlbumVideos","args":[1,"c1"]})", 200},
      {"an album's videos, swapped", R"({"method":"RequestUploadAlbumVideos","args":["c1",1]})",
       400},
      {"chooser", R"({"method":"AddUploadVideoToAlbum","args":["v1"]})", 200},
      {"move out", R"({"method":"MoveAlbumVideo","args":["c1","v1",2]})", 200},
      {"move into joined albums", R"({"method":"MoveAlbumVideo","args":["c1|c2","v1",1]})", 400},
      {"move without its direction", R"({"method":"MoveAlbumVideo","args":["c1","v1"]})", 400},
      {"reorder", R"({"method":"CustomOrderAlbumVideos","args":[0,2]})", 200},
      {"reorder before the first", R"({"method":"CustomOrderAlbumVideos","args":[-1,2]})", 400},
      {"delete album", R"({"method":"OnDeleteUploadAlbum","args":["c1"]})", 200},
      {"delete album without an id", R"({"method":"OnDeleteUploadAlbum","args":[""]})", 400},
      // What the page has selected is not the page's to set: it names each video instead.
      {"selecting", R"({"method":"SetUploadVideoChecked","args":["v1",1]})", 403},
      {"deleting the selected", R"({"method":"DeleteAllCheckedUploadVideo","args":[]})", 403},
  };
  // Collected from the cases that expect 200, so a new case needs no second list to be kept in
  // step.
  std::vector<std::string> vecExpected;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto reply = Send("POST /api/call HTTP/1.1", Write(), c.body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << reply->body;
    if (c.status == 200) {
      // Parsed and written again with the writer the fake uses, so that both texts have the same
      // spacing and final line break.
      const Json::Value call = ParseJson(c.body);
      vecExpected.push_back(call["method"].asString() + " " +
                            Json::FastWriter().write(call["args"]));
    }
  }
  // Compares order and arguments too, so a call that was let through changed, or a refused one
  // that still got through, fails here.
  EXPECT_EQ(m_backend.Calls(), vecExpected);
}

// Follows a browser through its first visit: the page with the token in its address, a later load
// with the cookie, then the page's scripts, its style and its state.
TEST_F(WebServerTest, TheFirstLoadWithTheTokenHandsItOverAsAStrictHttpOnlyCookie) {
  const auto page = Send("GET /?t=" + std::string(kToken) + " HTTP/1.1", Host());
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  // The whole value is compared. HttpOnly keeps the token from scripts, and SameSite=Strict keeps
  // the browser from sending it with requests that other sites start.
  EXPECT_EQ(HeaderOf(*page, "Set-Cookie"),
            std::string("tvx_token=") + kToken + "; Path=/; HttpOnly; SameSite=Strict");
  // The page loads its code from a file of its own, as the policy default-src 'self' demands.
  EXPECT_NE(page->body.find("<script type=\"module\" src=\"/app.js\">"), std::string::npos);
  // Later loads that already have the cookie are not handed it again.
  const auto again = Send("GET / HTTP/1.1", Host() + "Cookie: tvx_token=" + kToken + "\r\n");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  // HeaderOf gives an empty text for a missing header, so this means that no cookie was set.
  EXPECT_EQ(HeaderOf(*again, "Set-Cookie"), "");

  // The page's module and style come as their own types, so nosniff lets them run.
  const struct {
    const char* path;
    const char* type;
    const char* mark;
  } kFiles[] = {{"/app.js", "text/javascript; charset=utf-8", "from '/events.js'"},
                {"/events.js", "text/javascript; charset=utf-8", "new EventSource('/api/events')"},
                {"/app.css", "text/css; charset=utf-8", "#viewport"}};
  for (const auto& file : kFiles) {
    // Uses the token header, since the token in the query is accepted for the page itself but not
    // for its files.
    const auto reply = Send(std::string("GET ") + file.path + " HTTP/1.1", Host() + TokenHeader());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(HeaderOf(*reply, "Content-Type"), file.type);
    // Each mark is a piece of text from that one file, so a reply with the right type but another
    // file's content fails.
    EXPECT_NE(reply->body.find(file.mark), std::string::npos) << file.path;
  }
  // Under default-src 'self' an inline script would not run.
  EXPECT_EQ(page->body.find("<script>"), std::string::npos);

  const auto state = Send("GET /api/state HTTP/1.1", Host() + TokenHeader());
  ASSERT_TRUE(state);
  EXPECT_EQ(HeaderOf(*state, "Content-Type"), "application/json");
  // The name of the queued item comes from CFakeBackend::State, so the reply was made by the
  // backend and passed on unchanged.
  const Json::Value json = ParseJson(state->body);
  EXPECT_EQ(json["account"], "someone");
  EXPECT_EQ(json["queue"][0]["name"], "holiday.mp4");
}

// Checks that a refused request is answered without waiting for its body. The connection has to
// close then, because bytes of the announced body could otherwise be read as the next request.
TEST_F(WebServerTest, ARequestRefusedBeforeItsBodyClosesTheConnection) {
  const struct {
    const char* name;
    std::string headers;
    int status;
  } kCases[] = {
      {"no token", Host() + "Origin: " + m_strOrigin + "\r\nContent-Type: application/json\r\n",
       401},
      {"foreign origin",
       Host() + TokenHeader() + "Origin: http://127.0.0.1:1\r\nContent-Type: application/json\r\n",
       403},
      {"rebound name", "Host: a.example\r\n" + TokenHeader(), 421},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CTestConnection connection;
    // Each case has a connection of its own, since the refusal is expected to end it.
    ASSERT_TRUE(connection.Connect(m_server.Port()));
    // The head announces a body that never comes: only a refusal from the head answers.
    ASSERT_TRUE(connection.Send("POST /api/call HTTP/1.1\r\n" + c.headers +
                                "Content-Length: 60000\r\n\r\n"));
    // 60000 bytes is below the 65536 a call may have, so the size limit cannot be what answers
    // here.
    const auto reply = connection.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    // The client has not closed its side, so the end of the connection comes from the server.
    EXPECT_TRUE(connection.PeerClosed());
  }
  EXPECT_TRUE(m_backend.Calls().empty());
}

std::string ReadWhole(const Platform::WString& strPath) {
  Platform::CFile file;
  // A file that cannot be opened gives a text that matches no expected content, so the comparison
  // fails with a readable message.
  if (!file.Open(strPath, Platform::FileMode::Read)) return "(missing)";
  // A negative size is taken as 0, since it would turn into a huge length when cast to size_t.
  std::string strContent(static_cast<std::size_t>(std::max<std::int64_t>(file.Size(), 0)), '\0');
  file.Read(strContent.data(), strContent.size());
  return strContent;
}

// Sends three files through the whole path of upload, rename and queueing, and checks the answer,
// the content on disk, the folder and the calls. At 300 KiB each is larger than the 64 KiB a call
// may have, which shows that files do not fall under that limit.
TEST_F(WebServerTest, ADroppedFileIsStagedWholeUnderItsOwnNameAndQueued) {
  std::string strContent(std::size_t{300} * 1024, '\0');
  // 7 shares no factor with 256, so each run of 256 bytes holds every byte value once, zero bytes
  // and line breaks included. Treating the body as text anywhere would change it.
  for (std::size_t i = 0; i < strContent.size(); ++i) strContent[i] = static_cast<char>(i * 7);
  std::vector<std::string> vecPaths;
  // The same name twice: the second never replaces a file the queue may be sending.
  for (const char* pszName : {"holiday%20clip.mp4", "holiday%20clip.mp4", ".hidden"}) {
    SCOPED_TRACE(pszName);
    CTestConnection connection;
    ASSERT_TRUE(connection.Connect(m_server.Port()));
    const std::string strHead =
        FileHead(pszName) + "Content-Length: " + std::to_string(strContent.size()) + "\r\n\r\n";
    // The first 1000 bytes travel with the head and the rest follows separately, so the body taker
    // has to join bytes that came with the head to those read later.
    ASSERT_TRUE(connection.Send(strHead + strContent.substr(0, 1000)));
    ASSERT_TRUE(connection.Send(strContent.substr(1000)));
    const auto reply = connection.ReadReply();
    ASSERT_TRUE(reply);
    // Asserted, because the checks below read the path from the answer, which a refusal does not
    // have.
    ASSERT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(HeaderOf(*reply, "X-Frame-Options"), "DENY");
    const Json::Value json = ParseJson(reply->body);
    vecPaths.push_back(json["path"].asString());
    // Read back from the path in the answer, which is the path the queue was given.
    EXPECT_EQ(ReadWhole(Platform::Utf8ToUtf16(json["path"].asString())), strContent);
  }
  // The full path a name should get, in UTF-8 as the answer and the queue have it.
  auto staged = [this](const char* pszName) {
    return Platform::Utf16ToUtf8(
        Platform::JoinPath(StagingFolder(), Platform::Utf8ToUtf16(pszName)));
  };
  // The second file of the same name gets " (2)" before its extension, while ".hidden" is free and
  // keeps its name although it starts with a dot.
  EXPECT_EQ(vecPaths,
            (std::vector<std::string>{staged("holiday clip.mp4"), staged("holiday clip (2).mp4"),
                                      staged(".hidden")}));
  // Nothing half-written stays beside them.
  EXPECT_EQ(StagedNames(),
            (std::vector<std::string>{".hidden", "holiday clip (2).mp4", "holiday clip.mp4"}));
  std::vector<std::string> vecCalls;
  vecCalls.reserve(vecPaths.size());
  // One AddUploadFile for each file, in the order sent, with the final path as its only argument.
  for (const std::string& strPath : vecPaths) {
    Json::Value args(Json::arrayValue);
    args.append(strPath);
    vecCalls.push_back("AddUploadFile " + Json::FastWriter().write(args));
  }
  EXPECT_EQ(m_backend.Calls(), vecCalls);
}

// Covers the refusals that need no byte of the file: a bad name, a missing, zero or too large
// length, too little room, and a missing token. Neither the folder nor the queue may show a trace
// of them.
TEST_F(WebServerTest, AFileRefusedFromItsHeadIsAnsweredUnreadAndLeavesNothing) {
  // One byte above the limit, so it is the limit that refuses it and not the room on the disk,
  // which Check looks at afterwards.
  const std::string kTooLarge = std::to_string(kMaxFileBytes + 1);
  // Below the limit, above what any test machine's disk holds.
  const std::string kNoRoom = std::to_string(kMaxFileBytes / 2);
  // The names are percent-encoded and judged after decoding: "..%2Fx.mp4" becomes "../x.mp4", and
  // %2E%2E becomes "..".
  const struct {
    const char* name;
    std::string head;
    int status;
  } kCases[] = {
      {"a folder in the name", FileHead("..%2Fx.mp4") + "Content-Length: 10\r\n", 400},
      {"dot-dot", FileHead("%2E%2E") + "Content-Length: 10\r\n", 400},
      {"a control character", FileHead("a%01b.mp4") + "Content-Length: 10\r\n", 400},
      {"an empty name", FileHead("") + "Content-Length: 10\r\n", 400},
      {"a name that is not UTF-8", FileHead("a%FF.mp4") + "Content-Length: 10\r\n", 400},
      {"no length", FileHead("a.mp4"), 411},
      {"an empty file", FileHead("a.mp4") + "Content-Length: 0\r\n", 400},
      {"above the limit", FileHead("a.mp4") + "Content-Length: " + kTooLarge + "\r\n", 413},
      {"more than the disk holds", FileHead("a.mp4") + "Content-Length: " + kNoRoom + "\r\n", 507},
      {"no token",
       "PUT /api/files/a.mp4 HTTP/1.1\r\n" + Host() + "Origin: " + m_strOrigin +
           "\r\nContent-Type: video/mp4\r\nContent-Length: 10\r\n",
       401},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // No body follows in any case, so a server that waited for one would not answer.
    CTestConnection connection;
    ASSERT_TRUE(connection.Connect(m_server.Port()));
    // The head alone: only a refusal from the head can answer.
    ASSERT_TRUE(connection.Send(c.head + "\r\n"));
    const auto reply = connection.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << reply->body;
    // The reply announces the close, and the check after it confirms that the connection really
    // ends.
    EXPECT_NE(reply->head.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(connection.PeerClosed());
    EXPECT_EQ(HeaderOf(*reply, "X-Content-Type-Options"), "nosniff");
  }
  // Check creates nothing, and Begin is not reached for a refused head, so no temporary file may
  // exist.
  EXPECT_TRUE(StagedNames().empty());
  EXPECT_TRUE(m_backend.Calls().empty());
}

// Covers the two ways a file that had begun is dropped again: the sender goes away before the end,
// or the file arrives whole and the queue refuses it.
TEST_F(WebServerTest, AFileCutShortOrRefusedByTheQueueLeavesNothingStaged) {
  {
    // Lives in a block of its own, because its destructor closes the connection and so cuts the
    // upload short.
    CTestConnection cut;
    ASSERT_TRUE(cut.Connect(m_server.Port()));
    ASSERT_TRUE(
        cut.Send(FileHead("cut.mp4") + "Content-Length: 5000\r\n\r\n" + std::string(100, 'x')));
    // Begun: its temporary file is there while the rest is awaited.
    const std::int64_t llUntil = Platform::MonotonicMicros() + 5'000'000;
    while (StagedNames().empty() && Platform::MonotonicMicros() < llUntil) Platform::SleepMs(5);
    // The single entry is the temporary file. The wait before this gives up after 5 seconds, so a
    // server that made no file fails here instead of hanging the test.
    ASSERT_EQ(StagedNames().size(), 1u);
  }  // closed with 4900 bytes unsent
  // The server notices the closed connection on a thread of its own, so the removal is awaited for
  // up to 5 seconds.
  const std::int64_t llUntil = Platform::MonotonicMicros() + 5'000'000;
  while (!StagedNames().empty() && Platform::MonotonicMicros() < llUntil) Platform::SleepMs(5);
  EXPECT_TRUE(StagedNames().empty());

  // Nothing refers to a file the queue did not take: it is not kept.
  const auto refused = Send(FileLine("refused.mp4"), FileHeaders(), "0123456789");
  ASSERT_TRUE(refused);
  // The fake refuses paths ending in "refused.mp4". The server answers that with 409 and removes
  // the file that Finish had already renamed.
  EXPECT_EQ(refused->status, 409) << refused->body;
  // Needs no waiting: the server removes the file before it writes the answer that Send has read.
  EXPECT_TRUE(StagedNames().empty());
  // Only the refused file got as far as the backend; the cut one did not reach Finish.
  EXPECT_EQ(m_backend.Calls().size(), 1u);
}

// Reads from |socket| until |strWanted| has arrived (true) or the stream ends or stalls.
bool ReadUntil(Platform::CSocket& socket, std::string& strSeen, const std::string& strWanted) {
  char buffer[4096];
  // Searches everything seen so far, so a text split between two reads is found, and one that
  // arrived earlier is found without reading again.
  while (strSeen.find(strWanted) == std::string::npos) {
    const int nRead = socket.Recv(buffer, sizeof buffer);
    // 0 is the end of the stream and a negative value an error or a timeout; either way the wanted
    // text is not coming.
    if (nRead <= 0) return false;
    strSeen.append(buffer, static_cast<std::size_t>(nRead));
  }
  return true;
}

// Follows one event stream from its head through the snapshot, a published event and the progress
// samples to the stop of the server. All reads add to strSeen, so later checks can look back at
// earlier text.
TEST_F(WebServerTest, EventsStartWithASnapshotThenCarryEachEventAndProgressSamples) {
  // Read piece by piece from a plain socket, because the reply has no end while the server runs.
  Platform::CSocket socket;
  ASSERT_TRUE(socket.Connect(Platform::kLoopbackAddress, m_server.Port(), 5000));
  // Bounds each read, so an event that does not come fails the test after 5 seconds.
  socket.SetRecvTimeout(5000);
  const std::string strRequest = "GET /api/events HTTP/1.1\r\n" + Host() + TokenHeader() +
                                 "Sec-Fetch-Site: same-origin\r\n\r\n";
  ASSERT_TRUE(socket.SendAll(strRequest.data(), strRequest.size()));
  std::string strSeen;
  ASSERT_TRUE(ReadUntil(socket, strSeen, "\r\n\r\n"));
  // rfind with position 0 looks at the start only, so this checks that the reply begins with the
  // status line.
  EXPECT_EQ(strSeen.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << strSeen;
  EXPECT_NE(strSeen.find("Content-Type: text/event-stream\r\n"), std::string::npos);
  // The length of the stream is not known when its head is sent, so none may be announced.
  EXPECT_EQ(strSeen.find("Content-Length"), std::string::npos);
  EXPECT_NE(strSeen.find("X-Frame-Options: DENY"), std::string::npos);
  ASSERT_TRUE(ReadUntil(socket, strSeen, "event: snapshot\ndata: "));
  ASSERT_TRUE(ReadUntil(socket, strSeen, "holiday.mp4"));
  // The retry line is written ahead of the snapshot, so it is already in strSeen by now.
  EXPECT_NE(strSeen.find("retry: 2000\n\n"), std::string::npos);

  Json::Value data;
  data["item"]["id"] = "7";
  // Published once the snapshot has been seen. The stream subscribes before it writes the
  // snapshot, so this event cannot be missed.
  m_server.Publish("OnUploadFileStart", data);
  ASSERT_TRUE(
      ReadUntil(socket, strSeen, "event: OnUploadFileStart\ndata: {\"item\":{\"id\":\"7\"}}\n\n"))
      << strSeen;
  // Samples keep coming while the stream is open, each a whole event.
  ASSERT_TRUE(
      ReadUntil(socket, strSeen, "event: progress\ndata: [{\"id\":\"7\",\"uploaded\":2}]\n\n"))
      << strSeen;
  // Stopping ends the stream instead of leaving it open.
  m_server.Stop();
  EXPECT_FALSE(ReadUntil(socket, strSeen, "never sent"));
}

// Covers equal texts, a difference in the last byte, one in the first byte, different lengths and
// empty texts. It checks the answers, not the time taken.
TEST(ConstantTimeEqualsTest, ComparesWholeTexts) {
  const struct {
    const char* a;
    const char* b;
    bool bEqual;
  } kCases[] = {{"abc", "abc", true}, {"abc", "abd", false}, {"abc", "ab", false},
                {"", "", true},       {"abc", "", false},    {"xbc", "abc", false}};
  // Both texts are printed on a failure, since the cases have no names.
  for (const auto& c : kCases) {
    EXPECT_EQ(ConstantTimeEquals(c.a, c.b), c.bEqual) << c.a << " " << c.b;
  }
}

}  // namespace
}  // namespace TarvexWebUi
