#include "fuzz/FuzzHost.h"

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/HostConfig.h"
#include "platform/Environment.h"

namespace {

std::deque<Platform::HttpTransportResult>& Queue() {
  static std::deque<Platform::HttpTransportResult> s_queue;
  return s_queue;
}

std::size_t s_nStarted = 0;

// Owner thread only, as the fuzz targets are: Start posts the task's end to the proxy's window,
// which hands it over when the target pumps its messages.
class CQueuedTransport final : public Platform::IHttpTransport {
 public:
  CQueuedTransport(Platform::WindowHandle hWnd, UINT uMsg) : m_hWnd(hWnd), m_uMsg(uMsg) {}

  bool Start(Platform::HttpTransportRequest request) override {
    ++s_nStarted;
    Platform::HttpTransportResult result;
    result.nErrorCode = FuzzHost::kUnqueuedErrorCode;
    if (!Queue().empty()) {
      result = std::move(Queue().front());
      Queue().pop_front();
    }
    m_mapResults[request.nTaskId] = std::move(result);
    if (!Platform::PostWindowMessage(m_hWnd, m_uMsg, static_cast<WPARAM>(request.nTaskId), 0)) {
      m_setUnposted.insert(request.nTaskId);
    }
    return true;
  }

  bool TakeResult(int nTaskId, Platform::HttpTransportResult* pResult) override {
    const auto it = m_mapResults.find(nTaskId);
    if (it == m_mapResults.end()) return false;
    *pResult = std::move(it->second);
    m_mapResults.erase(it);
    m_setUnposted.erase(nTaskId);
    return true;
  }

  // The ends whose message could not be posted, for the proxy's sweep to hand over.
  std::vector<int> FinishedTasks() override {
    std::vector<int> vecIds;
    for (const int nId : m_setUnposted) {
      if (m_mapResults.count(nId) != 0) vecIds.push_back(nId);
    }
    return vecIds;
  }

  // Each task ends as it starts.
  int LiveRequests() override { return 0; }

 private:
  Platform::WindowHandle m_hWnd;
  UINT m_uMsg;
  std::map<int, Platform::HttpTransportResult> m_mapResults;
  std::set<int> m_setUnposted;
};

}  // namespace

std::unique_ptr<Platform::IHttpTransport> Platform::CreateHttpTransport(WindowHandle hWnd,
                                                                        UINT uMsg) {
  return std::make_unique<CQueuedTransport>(hWnd, uMsg);
}

bool Platform::IsUsableHttpUrl(const std::string& strUrl) {
  return strUrl.rfind("http://", 0) == 0;
}

namespace FuzzHost {

void SetUp() {
  Platform::UnsetEnv("TARVEX_CONFIG");
  Platform::UnsetEnv("TARVEX_SKEY");
  Host::CHostConfig& config = Host::CHostConfig::Instance();
  config.Reset();
  config.SetLog(false, "");
  config.SetLogin({10001, "fuzz-login-key", ""});
  config.SetUrl("CGI_UPLOADINFO_REQUEST", "http://upload.invalid/info?g_tk=%d&ver=%d");
  config.SetUrl("CGI_GIVE_UPLOAD_CHECK_VERIFY", "http://upload.invalid/verify?ver=%d");
}

void QueueResult(Platform::HttpTransportResult result) { Queue().push_back(std::move(result)); }

std::size_t StartedTasks() { return s_nStarted; }

}  // namespace FuzzHost
