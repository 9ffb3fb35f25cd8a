#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Socket.h"
#if defined(_WIN32)
#include "platform/ComTypes.h"  // the system headers, to tell Wine from Windows
#endif
#include "platform/Thread.h"
#include "platform/tests/TestSupport.h"

namespace {

using Platform::CNativeThread;
using Platform::CSocket;
using Platform::kLoopbackAddress;
using Platform::SocketError;

// Bound for waits that should end at once; only a hang reaches it.
constexpr int kBoundMs = 10000;

TEST(SocketAddressTest, ParsesStrictDottedQuads) {
  struct Case {
    const char* szText;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"127.0.0.1", 0x7F000001u},
      {"0.0.0.0", 0u},
      {"255.255.255.255", 0xFFFFFFFFu},
      {"10.20.30.40", 0x0A141E28u},
      {"", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1..3.4", std::nullopt},
      {"01.2.3.4", std::nullopt},  // octal to some parsers
      {"1234.1.1.1", std::nullopt},
      {"upload.example", std::nullopt},
      {"-1.2.3.4", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Platform::ParseIPv4(c.szText), c.expected) << '"' << c.szText << '"';
  }
  EXPECT_EQ(Platform::FormatIPv4(0x0A141E28u), "10.20.30.40");
  EXPECT_EQ(Platform::ResolveIPv4("127.0.0.1"), std::optional<std::uint32_t>(kLoopbackAddress));
  EXPECT_FALSE(Platform::ResolveIPv4("").has_value());
}

// A listening socket on an ephemeral loopback port and helpers to connect to it.
class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_scope.IsStarted());
    ASSERT_TRUE(m_listener.Create());
    ASSERT_TRUE(m_listener.SetReuseAddress(true));
    ASSERT_TRUE(m_listener.Bind(kLoopbackAddress, 0));
    ASSERT_TRUE(m_listener.Listen());
    m_nPort = m_listener.LocalPort();
    ASSERT_NE(m_nPort, 0);
  }

  // Connects |client| and returns the server's end.
  CSocket ConnectPair(CSocket& client) {
    EXPECT_TRUE(client.Connect(kLoopbackAddress, m_nPort, kBoundMs));
    CSocket server = m_listener.Accept(kBoundMs);
    EXPECT_TRUE(server.IsOpen());
    return server;
  }

  Platform::CSocketsScope m_scope;
  CSocket m_listener;
  std::uint16_t m_nPort = 0;
};

TEST_F(SocketTest, ExchangesDataBothWays) {
  CSocket client;
  CSocket server = ConnectPair(client);
  ASSERT_TRUE(server.IsOpen());
  EXPECT_FALSE(client.GetNoDelay());
  EXPECT_TRUE(client.SetNoDelay(true));
  EXPECT_TRUE(client.GetNoDelay());
  EXPECT_TRUE(client.SetSendTimeout(30000));
  EXPECT_TRUE(client.SetRecvTimeout(30000));
  EXPECT_TRUE(client.SetLinger(true, 0));
  EXPECT_TRUE(client.SetSendBuffer(0x100000));
  EXPECT_TRUE(server.SetRecvBuffer(0x100000));

  // More than the socket buffers hold, so SendAll must loop over partial sends.
  std::vector<char> block(8 * 0x80000 + 17);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
  std::atomic<bool> bSent{false};
  CNativeThread sender;
  ASSERT_TRUE(sender.Start([&] { bSent = client.SendAll(block.data(), block.size()); }));
  std::vector<char> received;
  std::vector<char> buffer(0x10000);
  ASSERT_TRUE(server.SetRecvTimeout(kBoundMs));
  while (received.size() < block.size()) {
    const int n = server.Recv(buffer.data(), static_cast<int>(buffer.size()));
    ASSERT_GT(n, 0) << static_cast<int>(server.LastError());
    received.insert(received.end(), buffer.begin(), buffer.begin() + n);
  }
  ASSERT_TRUE(sender.Join(kBoundMs));
  EXPECT_TRUE(bSent);
  EXPECT_TRUE(received == block);

  ASSERT_TRUE(server.SendAll("ok", 2));
  char reply[4] = {};
  EXPECT_EQ(client.Recv(reply, sizeof reply), 2);
  EXPECT_EQ(std::string(reply, 2), "ok");
  EXPECT_TRUE(client.SendAll(nullptr, 0));
}

TEST_F(SocketTest, RecvReportsPeerCloseAsZero) {
  CSocket client;
  CSocket server = ConnectPair(client);
  server.Close();
  ASSERT_TRUE(client.SetRecvTimeout(kBoundMs));
  char ch = 0;
  EXPECT_EQ(client.Recv(&ch, 1), 0);
  EXPECT_EQ(client.LastError(), SocketError::None);
}

TEST_F(SocketTest, RecvTimesOut) {
  CSocket client;
  CSocket server = ConnectPair(client);
  ASSERT_TRUE(client.SetRecvTimeout(50));
  char ch = 0;
  EXPECT_EQ(client.Recv(&ch, 1), -1);
  EXPECT_EQ(client.LastError(), SocketError::TimedOut);
  // The connection survives a time-out.
  ASSERT_TRUE(server.SendAll("z", 1));
  ASSERT_TRUE(client.SetRecvTimeout(kBoundMs));
  EXPECT_EQ(client.Recv(&ch, 1), 1);
  EXPECT_EQ(ch, 'z');
}

TEST_F(SocketTest, HardClosedPeerGivesResetAndNoSignal) {
#if defined(_WIN32)
  // Windows resets a connection closed with linger 0; Wine closes it gracefully instead.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine sends no reset for a linger-0 close";
  }
#endif
  CSocket client;
  CSocket server = ConnectPair(client);
  ASSERT_TRUE(server.SetLinger(true, 0));
  server.Close();  // linger 0: the close sends a reset
  ASSERT_TRUE(client.SetRecvTimeout(kBoundMs));
  char ch = 0;
  EXPECT_EQ(client.Recv(&ch, 1), -1);
  EXPECT_EQ(client.LastError(), SocketError::Reset);
  // Sending on the dead connection fails with an error; it must not kill the process (SIGPIPE).
  bool bFailed = false;
  for (int i = 0; i < 100 && !bFailed; ++i) bFailed = !client.SendAll("data", 4);
  EXPECT_TRUE(bFailed);
  EXPECT_TRUE(client.LastError() == SocketError::Reset || client.LastError() == SocketError::Closed)
      << static_cast<int>(client.LastError());
}

TEST_F(SocketTest, ConnectToClosedPortIsRefused) {
  CSocket probe;
  ASSERT_TRUE(probe.Bind(kLoopbackAddress, 0));
  // Held bound but never listening: nobody answers, and no test running beside this one can be
  // handed the port meanwhile.
  const std::uint16_t nPort = probe.LocalPort();
  CSocket client;
  EXPECT_FALSE(client.Connect(kLoopbackAddress, nPort, kBoundMs));
  EXPECT_EQ(client.LastError(), SocketError::Refused);
  EXPECT_FALSE(client.IsOpen()) << "a failed connect closes the socket";
  // The same object connects afterwards.
  CSocket server = ConnectPair(client);
  EXPECT_TRUE(client.IsOpen());
}

TEST_F(SocketTest, ConnectByTextTakesOnlyDottedQuads) {
  CSocket client;
  EXPECT_FALSE(client.Connect(std::string("localhost"), m_nPort, kBoundMs));
  EXPECT_EQ(client.LastError(), SocketError::Other);
  EXPECT_TRUE(client.Connect(std::string("127.0.0.1"), m_nPort, kBoundMs));
}

TEST_F(SocketTest, AcceptTimesOut) {
  CSocket none = m_listener.Accept(20);
  EXPECT_FALSE(none.IsOpen());
  EXPECT_EQ(m_listener.LastError(), SocketError::TimedOut);
}

TEST_F(SocketTest, PeekLooksWithoutTakingOrBlocking) {
  CSocket client;
  CSocket server = ConnectPair(client);
  char buffer[8] = {};
  EXPECT_EQ(client.PeekNonBlocking(buffer, 1), -1);
  EXPECT_EQ(client.LastError(), SocketError::WouldBlock);

  ASSERT_TRUE(server.SendAll("abc", 3));
  int n = -1;
  for (int i = 0; i < kBoundMs && n < 3; i += 5) {  // until the bytes have crossed loopback
    n = client.PeekNonBlocking(buffer, sizeof buffer);
    if (n < 3) Platform::SleepMs(5);
  }
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(client.Recv(buffer, sizeof buffer), 3) << "peek left the bytes in place";
  EXPECT_EQ(std::string(buffer, 3), "abc");

  server.Close();
  n = -1;
  for (int i = 0; i < kBoundMs && n != 0; i += 5) {
    n = client.PeekNonBlocking(buffer, 1);
    if (n != 0) Platform::SleepMs(5);
  }
  EXPECT_EQ(n, 0) << "end of stream";
}

TEST_F(SocketTest, MovedSocketKeepsTheConnection) {
  CSocket client;
  CSocket server = ConnectPair(client);
  CSocket moved(std::move(client));
  // The moved-from state is what is under test.
  // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
  EXPECT_FALSE(client.IsOpen());
  EXPECT_EQ(client.Send("x", 1), -1);
  client.Shutdown();  // harmless on a moved-from object
  CSocket target;
  target = std::move(moved);
  ASSERT_TRUE(target.SendAll("m", 1));
  char ch = 0;
  ASSERT_TRUE(server.SetRecvTimeout(kBoundMs));
  EXPECT_EQ(server.Recv(&ch, 1), 1);
  EXPECT_EQ(ch, 'm');
}

// Runs |op| on another thread, shuts |socket| down from this one once |op| is under way, and
// checks that |op| came back (with Closed) instead of waiting out its own time-out.
template <class Op>
void ExpectShutdownWakes(CSocket& socket, Op op) {
  std::atomic<bool> bEntered{false};
  std::atomic<bool> bReturned{false};
  std::atomic<SocketError> error{SocketError::None};
  CNativeThread worker;
  ASSERT_TRUE(worker.Start([&] {
    bEntered = true;
    op();
    error = socket.LastError();
    bReturned = true;
  }));
  while (!bEntered) Platform::SleepMs(1);
  Platform::SleepMs(50);  // give the operation time to block; correctness does not hinge on it
  EXPECT_FALSE(bReturned) << "the operation should still be waiting";
  socket.Shutdown();
  ASSERT_TRUE(worker.Join(kBoundMs)) << "Shutdown did not wake the blocked operation";
  EXPECT_EQ(error.load(), SocketError::Closed);
}

TEST_F(SocketTest, ShutdownFromAnotherThreadWakesBlockedRecv) {
  CSocket client;
  CSocket server = ConnectPair(client);
  ASSERT_TRUE(client.SetRecvTimeout(60000));  // far beyond the test's own bound
  int nResult = 1;
  ExpectShutdownWakes(client, [&] {
    char ch = 0;
    nResult = client.Recv(&ch, 1);
  });
  EXPECT_EQ(nResult, -1);
}

TEST_F(SocketTest, ShutdownFromAnotherThreadWakesBlockedSend) {
  CSocket client;
  CSocket server = ConnectPair(client);  // never reads, so the buffers fill up
  ASSERT_TRUE(client.SetSendTimeout(60000));
  ASSERT_TRUE(client.SetSendBuffer(0x10000));
  ASSERT_TRUE(server.SetRecvBuffer(0x10000));
  bool bSent = true;
  std::vector<char> data(64 << 20);
  ExpectShutdownWakes(client, [&] { bSent = client.SendAll(data.data(), data.size()); });
  EXPECT_FALSE(bSent);
}

TEST_F(SocketTest, ShutdownFromAnotherThreadWakesBlockedAccept) {
  bool bAccepted = true;
  ExpectShutdownWakes(m_listener, [&] { bAccepted = m_listener.Accept(60000).IsOpen(); });
  EXPECT_FALSE(bAccepted);
}

TEST_F(SocketTest, ShutdownFromAnotherThreadWakesBlockedConnect) {
  // A listener with a full accept queue drops further handshakes, so a connect to it waits
  // (loopback only). Fill the queue first.
  const Platform::Testing::CFullListener full;
  ASSERT_TRUE(full.IsListening());
  if (!full.Blocks()) GTEST_SKIP() << "this kernel completes every loopback handshake";
  ASSERT_EQ(full.ProbeError(), SocketError::TimedOut);
  CSocket client;
  bool bConnected = true;
  ExpectShutdownWakes(client,
                      [&] { bConnected = client.Connect(kLoopbackAddress, full.Port(), 60000); });
  EXPECT_FALSE(bConnected);
}

TEST_F(SocketTest, ShutdownSticksUntilReset) {
  CSocket client;
  client.Shutdown();  // before any socket exists: a stop request that must not be lost
  EXPECT_TRUE(client.IsShutdown());
  EXPECT_FALSE(client.Connect(kLoopbackAddress, m_nPort, kBoundMs));
  EXPECT_EQ(client.LastError(), SocketError::Closed);
  ASSERT_TRUE(client.Create());
  EXPECT_FALSE(client.Connect(kLoopbackAddress, m_nPort, kBoundMs)) << "survives Create";
  client.ResetShutdown();
  EXPECT_FALSE(client.IsShutdown());
  CSocket server = ConnectPair(client);
  ASSERT_TRUE(client.SendAll("r", 1));
}

}  // namespace
