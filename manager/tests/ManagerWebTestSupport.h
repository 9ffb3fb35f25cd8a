// A scripted HTTP server on loopback that the manager's web requests go to, and a manager whose
// request operations and reply handling the tests reach.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "manager/tests/ManagerTestSupport.h"
#include "service/HttpServer.h"
#include "upload/tests/UploadModelE2ETestSupport.h"

namespace ManagerTest {

using UploadE2E::PumpUntil;

// Sees each framed reply of a manager's web requests before its handler, and passes replies
// on only when asked to; failures always go on to the manager's reactions.
struct SReplyRecorder {
  // Filled in order of arrival, and before any handler runs, whether or not replies are handled.
  std::vector<std::pair<E_WEB_REQUEST, std::string>> m_replies;
  // Whether replies only go to |m_replies| instead of their handlers.
  bool m_bRecordOnly = true;

  void Tap(CWebRequests& web) {
    m_replies.clear();
    m_bRecordOnly = true;
    web.SetReplyTap([this](const SWebReply& reply, bool bFailed) {
      if (bFailed) return true;
      m_replies.emplace_back(reply.eKind, std::string(reply.json));
      return !m_bRecordOnly;
    });
  }
};

struct SSeenRequest {
  std::string method, target, body;
  TarvexService::Fields headers;
};

// How the server answers a path.
struct SScript {
  // The defaults answer any path without a script: status 200, no delay, connection kept.
  int nStatus = 200;
  std::string strBody = "{\"s\":\"o\"}";
  int nDelayMs = 0;
  bool bDrop = false;
};

class WebRequestTest : public ManagerTestBase {
 public:
  void SetUp() override {
    ManagerTestBase::SetUp();
    // Port 0 lets the system pick a free port. The base address below can therefore be built only
    // after Start has succeeded.
    ASSERT_TRUE(m_server.Start(
        0,
        [this](const TarvexService::CHttpRequest& request, int /*nIndex*/,
               TarvexService::CHttpReply& reply, TarvexService::SendPlan& plan) {
          // One lock covers the record and the choice of script, so a request never sees a script
          // list that Script() has half replaced.
          std::lock_guard<std::mutex> guard(m_lock);
          // Some transports escape the "|" that joins ids; the service reads both alike.
          std::string strTarget = request.target;
          // For example, "a%7Cb" is recorded as "a|b". The search resumes at the replaced spot,
          // and since "|" cannot match again the loop ends.
          for (std::size_t n = strTarget.find("%7C"); n != std::string::npos;
               n = strTarget.find("%7C", n)) {
            strTarget.replace(n, 3, "|");
          }
          m_seen.push_back({request.method, strTarget, request.body, request.headers});
          SScript script;
          // A script for the whole target wins over one for the path: requests may arrive in
          // any order.
          auto it = m_scripts.find(request.target);
          if (it == m_scripts.end()) it = m_scripts.find(request.path);
          if (it != m_scripts.end()) {
            script = it->second.front();
            // The last script stays in place: with {A, B} the first request gets A and each later
            // one B.
            if (it->second.size() > 1) it->second.erase(it->second.begin());
          }
          reply.status = script.nStatus;
          reply.body = script.strBody;
          plan.delayMs = script.nDelayMs;
          plan.drop = script.bDrop;
        },
        [](int nStatus, TarvexService::CHttpReply& reply) { reply.status = nStatus; }, {}));
    const std::string base = "http://127.0.0.1:" + std::to_string(m_server.Port());
    Host::CHostConfig& host = Host::CHostConfig::Instance();
    // These are printf-style templates, so the number, type and order of the placeholders must
    // match the arguments the manager formats into them.
    host.SetUrl("CGI_UPLOADVIDEOSINFO_REQUEST",
                base + "/videos?s=%d,%d,%d,%d,%d&page=%d&size=%d&g_tk=%d&ver=%d");
    host.SetUrl("URL_UPLOAD_REQUEST_STATUS", base + "/status?vids=%s&ver=%d");
    host.SetUrl("CGI_UPLOAD_DELETE_VIDEO", base + "/delete?g_tk=%d&ver=%d");
    host.SetUrl("CGI_UPLOAD_REQUEST_ALBUMS", base + "/albums?page=%d&size=%d&g_tk=%d&ver=%d");
    host.SetUrl("CGI_MOVE_UPLOAD_VIDEO_TO_ALBUMS", base + "/move?g_tk=%d&ver=%d");
    host.SetUrl("CGI_UPLOAD_MANUAL_RELEASE", base + "/release?g_tk=%d&ver=%d");
    host.SetUrl("CGI_UPLOAD_COMMENT_COUNT", base + "/comments?%s&g_tk=%d");
    host.SetUrl("CGI_REQUEST_ALBUM_VIDEOS",
                base + "/albumvideos?cid=%s&page=%d&size=%d&g_tk=%d&ver=%d");
    host.SetUrl("CGI_USER_CULL_VIDEOS", base + "/cull?g_tk=%d&ver=%d");
    host.SetUrl("CGI_DELETE_UPLOAD_ALBUM", base + "/delalbum?g_tk=%d&ver=%d");
    host.SetUrl("CGI_CUSTOMISE_ALBUM_VIDEO_ORDER", base + "/order?g_tk=%d&ver=%d");
    host.SetUrl("CGI_REFRESH_UPLOAD_VIDEO", base + "/refresh?ver=%d");
    host.SetClient({1, 7, 10});
    // The manager is created last, when the addresses and the client values are already in place.
    CreateWebManager();
  }
  void TearDown() override {
    // The manager goes first, while the server it talks to is still running. The raw pointer is
    // cleared with it because it owns nothing.
    m_spWeb = nullptr;
    m_pWeb = nullptr;
    m_server.Stop();
    ManagerTestBase::TearDown();
  }

  void CreateWebManager() {
    CComObject<CUploadListManger>* p = nullptr;
    ASSERT_EQ(CComObject<CUploadListManger>::CreateInstance(&p), S_OK);
    m_spWeb = static_cast<IUploadListManger*>(p);
    m_pWeb = p;
    // Each manager's replies are counted from none.
    m_recorder.Tap(p->GetWebRequests());
    m_spSink = new HostTest::CRecordingSink();
    ASSERT_NE(HostTest::Advise(m_spWeb, DIID__IUploadListManagerEvents, m_spSink), 0u);
  }

  // The key is a bare path such as "/videos" or a whole target with its query. The list must hold
  // at least one script, since the server takes the front one, and it replaces any earlier list
  // for that key.
  void Script(const std::string& path, std::vector<SScript> scripts) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_scripts[path] = std::move(scripts);
  }
  // Returns a copy made under the lock, so a test can walk it while further requests come in.
  std::vector<SSeenRequest> Seen() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_seen;
  }
  static std::string Header(const SSeenRequest& r, const std::string& name) {
    for (const auto& [n, v] : r.headers) {
      if (n == name) return v;
    }
    return "<none>";
  }

  static std::string Token() {
    return std::to_string(CUploadListManger::MakeRequestToken(W("manager-key")));
  }

  TarvexService::CHttpServer m_server;
  std::mutex m_lock;
  std::vector<SSeenRequest> m_seen;
  std::map<std::string, std::vector<SScript>> m_scripts;
  CComPtr<IUploadListManger> m_spWeb;
  CUploadListManger* m_pWeb = nullptr;
  // The manager's web requests, sent directly.
  CWebRequests& Web() { return m_pWeb->GetWebRequests(); }
  SReplyRecorder m_recorder;
};

// Signed in with the web key, replies handled, no event left from getting there.
class SignedInWebTest : public WebRequestTest {
 public:
  void SetUp() override {
    WebRequestTest::SetUp();
    m_recorder.m_bRecordOnly = false;
    ASSERT_EQ(m_spWeb->OnLoginStateChange(1), S_OK);
    ASSERT_EQ(m_spWeb->OnGetWebKey(), S_OK);
    m_spSink->events.clear();
  }
};

}  // namespace ManagerTest
