// --timeout bounds each wait of a subcommand, the reading of a reply included: a server that
// answers at once and then sends its body a byte a second is given up on in time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "tools/tests/ToolTestSupport.h"

namespace {

using namespace ToolTest;

// Loopback HTTP server that takes each request, sends a status line and headers announcing a
// long body at once, then one byte of the body a second until it is stopped.
class CTrickleServer {
 public:
  CTrickleServer() {
    m_bListening = m_listener.Create() && m_listener.SetReuseAddress(true) &&
                   m_listener.Bind(*Platform::ParseIPv4("127.0.0.1"), 0) && m_listener.Listen();
    if (m_bListening) m_acceptor = std::thread([this] { _Accept(); });
  }
  ~CTrickleServer() {
    m_bStop = true;
    if (m_acceptor.joinable()) m_acceptor.join();
    for (std::thread& connection : m_connections) connection.join();
  }
  CTrickleServer(const CTrickleServer&) = delete;
  CTrickleServer& operator=(const CTrickleServer&) = delete;

  bool IsListening() const { return m_bListening; }
  std::uint16_t Port() const { return m_listener.LocalPort(); }
  int Connections() const { return m_nConnections; }

 private:
  void _Accept() {
    while (!m_bStop) {
      Platform::CSocket connection = m_listener.Accept(50);
      if (!connection.IsOpen()) continue;
      ++m_nConnections;
      m_connections.emplace_back([this, socket = std::make_shared<Platform::CSocket>(
                                            std::move(connection))] { _Trickle(*socket); });
    }
  }
  void _Trickle(Platform::CSocket& socket) {
    socket.SetRecvTimeout(2000);
    char buffer[4096];
    if (socket.Recv(buffer, sizeof buffer) <= 0) return;
    const std::string strHead =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n";
    if (!socket.SendAll(strHead.data(), strHead.size())) return;
    auto next = std::chrono::steady_clock::now();
    while (!m_bStop) {
      if (std::chrono::steady_clock::now() >= next) {
        if (!socket.SendAll(" ", 1)) return;
        next += std::chrono::seconds(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  Platform::CSocket m_listener;
  bool m_bListening = false;
  std::atomic<bool> m_bStop{false};
  std::atomic<int> m_nConnections{0};
  std::thread m_acceptor;
  std::vector<std::thread> m_connections;  // joined by the destructor only
};

// The configuration of |service| with its web interfaces' port replaced by |nPort|.
bool PointWebAt(const CTestService& service, std::uint16_t nHttpPort, std::uint16_t nPort) {
  std::string strText = ReadFile(service.ConfigPath());
  const std::string strFrom = "127.0.0.1:" + std::to_string(nHttpPort) + "/";
  const std::string strTo = "127.0.0.1:" + std::to_string(nPort) + "/";
  int nReplaced = 0;
  for (std::size_t nAt; (nAt = strText.find(strFrom)) != std::string::npos; ++nReplaced) {
    strText.replace(nAt, strFrom.size(), strTo);
  }
  return nReplaced > 0 && WriteFile(service.ConfigPath(), strText);
}

class ToolTimeoutTest : public CToolFolderTest {
 protected:
  ToolTimeoutTest() : CToolFolderTest(OLESTR("tarvex-timeout-")) {}
};

TEST_F(ToolTimeoutTest, ASlowlyTricklingReplyIsGivenUpOnWithinTheTimeout) {
  const std::vector<std::vector<std::string>> kCommands = {
      {"videos"},
      {"albums"},
      {"status", "v0123456789abcdef"},
      {"album", "c0123456789abcdef"},
  };
  constexpr double kTimeoutSeconds = 1.5;
  // Teardown and the loop's own ticks, never another timeout's worth.
  constexpr double kSlackSeconds = 1.5;
  for (const std::vector<std::string>& command : kCommands) {
    SCOPED_TRACE(command.front());
    CTrickleServer trickle;
    ASSERT_TRUE(trickle.IsListening());
    CTestService service;
    ASSERT_TRUE(service.IsStarted());
    ASSERT_TRUE(PointWebAt(service, service.Service().HttpPort(), trickle.Port()));
    std::vector<std::string> args = {"--config", service.ConfigPath(), "--timeout", "1.5"};
    args.insert(args.end(), command.begin(), command.end());
    const auto begin = std::chrono::steady_clock::now();
    const SRun run = RunTool(args);
    const double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_EQ(run.nStatus, 1) << run.strOut << run.strErr;
    EXPECT_GE(trickle.Connections(), 1);
    EXPECT_LT(dSeconds, kTimeoutSeconds + kSlackSeconds) << run.strErr;
  }
}

}  // namespace
