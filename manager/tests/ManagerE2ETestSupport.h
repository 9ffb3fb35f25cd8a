// A manager on its own real model against the local service on loopback: the service's account is
// the manager's, its clock is the test's, and the host configuration names its addresses.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "manager/tests/ManagerTestSupport.h"
#include "service/LocalService.h"
#include "upload/tests/UploadModelE2ETestSupport.h"

namespace ManagerTest {

// Gives a test a running local service and a host configuration that points at it, but no manager:
// the test creates that itself, so it can first replace the service or change settings. The
// service reads its time from the fixture, which therefore has to outlive it, and TearDown takes
// down the manager before the service it talks to.
class ManagerE2ETestBase : public ManagerTestBase {
 public:
  void SetUp() override {
    ManagerTestBase::SetUp();
    StartService({});
  }
  void TearDown() override {
    DestroyManager();
    if (m_pService) m_pService->Stop();
    m_pService.reset();
    ManagerTestBase::TearDown();
  }

  // To change faults or titles, tests stop the running service and call this again before they
  // create a manager, as it loads the host configuration anew. The data directory stays the same
  // within a test, so an upload begun under one service can be finished under the next.
  void StartService(const TarvexService::SFaults& faults, bool bAutoTitle = false) {
    TarvexService::CLocalService::SOptions options;
    options.fnNowMs = [this] { return m_llNowMs.load(); };
    options.llReviewAfterMs = 60000;
    options.bAutoTitle = bAutoTitle;
    options.strDataDir = W(m_strDir + "service");
    options.uUin = kUin;
    options.strLoginKey = "manager-key";
    options.faults = faults;
    m_pService = std::make_unique<TarvexService::CLocalService>(options);
    ASSERT_TRUE(m_pService->Start());
    const Platform::WString config = W(m_strDir + "client.json");
    ASSERT_TRUE(m_pService->WriteClientConfig(config, false));
    ASSERT_TRUE(Host::CHostConfig::Instance().LoadFile(U(config)));
    Host::CHostConfig::Instance().SetAppDataPath(m_strDir + "appdata/");
    Host::CHostConfig::Instance().SetLogin({kUin, "manager-key", ""});
  }

  Platform::WString MakeFile(const std::string& strName, std::uint64_t ullSize,
                             std::uint32_t nSeed) {
    const std::string content = Platform::Testing::MakeContent(ullSize, nSeed);
    return W(WriteFile(strName, content));
  }

  // Finished means uploaded or failed. An empty list counts as finished too, so wait on this after
  // files were added.
  bool AllFinished() {
    for (const INT s : Statuses()) {
      if (s != UPLOAD_ITEM_NOT_EDITED && s != UPLOAD_ITEM_FAILED) return false;
    }
    return true;
  }

  // The manager's events and the service's video requests, for failure messages.
  std::string DebugText() {
    std::string out;
    for (const auto& e : m_spSink->events) {
      out += std::to_string(e.dispid) +
             (e.args.empty() ? std::string() : ":" + std::to_string(e.args[0].lVal)) + " ";
    }
    for (const auto& r : m_pService->RecentWebRequests()) {
      out += "\n" + r.strMethod + " " + r.strPath + " " + std::to_string(r.nHttpStatus) +
             " em=" + std::to_string(r.nEm);
    }
    return out;
  }

  std::unique_ptr<TarvexService::CLocalService> m_pService;
  // Stands still until a test moves it; a review ends 60000 ms later by this clock.
  std::atomic<std::int64_t> m_llNowMs{1'000'000};
};

}  // namespace ManagerTest
