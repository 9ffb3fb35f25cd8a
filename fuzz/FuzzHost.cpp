/*
 * Answers HTTP tasks from a queue of prepared results instead of the network. Results must be
 * queued before the request starts: Start takes the front one, files it under the task's id and
 * posts a window message, and TakeResult later hands it out. The queue and the start count outlive
 * each transport and SetUp clears neither, so an unused result answers a task started for a later
 * input.
 */
#include "fuzz/FuzzHost.h"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/HostConfig.h"
#include "platform/Environment.h"

namespace {

std::deque<HttpTransportResult>& Queue() {
  static std::deque<HttpTransportResult> s_queue;
  return s_queue;
}

std::size_t s_nStarted = 0;

// Owner thread only, as the fuzz targets are: Start posts the task's end to the proxy's window,
// which hands it over when the target pumps its messages.
class CQueuedTransport final : public IHttpTransport {
 public:
  CQueuedTransport(Platform::WindowHandle hWnd, UINT uMsg) : m_hWnd(hWnd), m_uMsg(uMsg) {}

  bool Start(HttpTransportRequest request) override {
    // Counted before the post, so a start whose message cannot be posted counts too.
    ++s_nStarted;
    HttpTransportResult result;
    result.nErrorCode = FuzzHost::kUnqueuedErrorCode;
    if (!Queue().empty()) {
      result = std::move(Queue().front());
      Queue().pop_front();
    }
    // Filed before the post, so the result is already there when the message is handled.
    m_mapResults[request.nTaskId] = std::move(result);
    return Platform::PostWindowMessage(m_hWnd, m_uMsg, static_cast<WPARAM>(request.nTaskId), 0);
  }

  bool TakeResult(int nTaskId, HttpTransportResult* pResult) override {
    const auto it = m_mapResults.find(nTaskId);
    if (it == m_mapResults.end()) return false;
    *pResult = std::move(it->second);
    // Erasing makes a second take of the same id return false.
    m_mapResults.erase(it);
    return true;
  }

  std::vector<int> FinishedTasks() override {
    std::vector<int> tasks;
    // The map's order gives the ids ascending, not in order of starting.
    for (const auto& entry : m_mapResults) tasks.push_back(entry.first);
    return tasks;
  }

  // Nothing runs: a result is kept from the moment its request starts.
  int LiveRequests() override { return 0; }

 private:
  Platform::WindowHandle m_hWnd;
  UINT m_uMsg;
  std::map<int, HttpTransportResult> m_mapResults;
};

}  // namespace

std::unique_ptr<IHttpTransport> CreateHttpTransport(Platform::WindowHandle hWnd, UINT uMsg) {
  return std::make_unique<CQueuedTransport>(hWnd, uMsg);
}

bool IsUsableHttpUrl(const std::string& strUrl) { return strUrl.rfind("http://", 0) == 0; }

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

void QueueResult(HttpTransportResult result) { Queue().push_back(std::move(result)); }

std::size_t StartedTasks() { return s_nStarted; }

}  // namespace FuzzHost
