// Shared pieces of the request and report tests: a loopback HTTP peer that keeps every request
// byte for byte (header order included), a host configuration reset per test, a login-data
// component whose texts a test chooses, and callbacks that record completions.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/ComponentTable.h"
#include "host/HostConfig.h"
#include "host/HostObject.h"
#include "host/LoginData.h"
#include "host/ReportLog.h"
#include "platform/ComBstr.h"
#include "platform/Environment.h"
#include "platform/MessageLoop.h"
#include "platform/Socket.h"
#include "platform/Text.h"
#include "platform/tests/TestSupport.h"
#include "upload/RequestUploadInfo.h"
#include "upload/RequestUploadVerifyStatus.h"

namespace UploadTest {

constexpr int kWaitMs = 10000;  // upper bound of every wait; met only when something is broken
constexpr DWORD kUin = 10001;
constexpr const char* kLoginKey = "@Kx7-secret";
constexpr DWORD kProtocolVersion = 42;

using Platform::Testing::U;
using Platform::Testing::W;

// Headers are kept as a list of raw lines, not a map, so that order, repeats and letter case
// survive for the tests to check.
struct SCapturedRequest {
  std::string strRequestLine;           // "POST /path?query HTTP/1.1"
  std::vector<std::string> vecHeaders;  // "Name: value", in the order they were sent
  std::string strBody;

  // Values of the headers named |strName| (case-insensitive), in order.
  std::vector<std::string> HeaderValues(const std::string& strName) const {
    // A line without a colon is skipped, and leading spaces are dropped from the value, so "Host:
    // a" yields "a".
    std::vector<std::string> values;
    for (const std::string& line : vecHeaders) {
      const std::size_t nColon = line.find(':');
      if (nColon == std::string::npos || !SameText(line.substr(0, nColon), strName)) continue;
      std::size_t nStart = nColon + 1;
      while (nStart < line.size() && line[nStart] == ' ') ++nStart;
      values.push_back(line.substr(nStart));
    }
    return values;
  }
  // Position of the first header named |strName|, or -1.
  int HeaderIndex(const std::string& strName) const {
    for (std::size_t i = 0; i < vecHeaders.size(); ++i) {
      const std::size_t nColon = vecHeaders[i].find(':');
      if (nColon != std::string::npos && SameText(vecHeaders[i].substr(0, nColon), strName)) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  static bool SameText(const std::string& a, const std::string& b) {
    // Equal lengths are required first, which keeps b[i] in range below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // tolower is undefined for negative values other than EOF, and a plain char may be negative,
      // hence the casts.
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i]))) {
        return false;
      }
    }
    return true;
  }
};

// One connection at a time on 127.0.0.1 and an ephemeral port: reads a whole request, records
// it, and answers with the configured status and body (then closes), or holds the answer back
// until the server is destroyed.
class CCaptureHttpServer {
 public:
  // Port 0 lets the system pick a free one, which is why the number is read back after binding.
  // The thread starts only when listening worked; tests check IsListening.
  CCaptureHttpServer() {
    m_bListening = m_listener.Bind(Platform::kLoopbackAddress, 0) && m_listener.Listen();
    m_nPort = m_listener.LocalPort();
    if (m_bListening) m_thread = std::thread([this] { _Serve(); });
  }
  // The serving thread may be asleep in either of two places: waiting with a held reply, or in
  // Accept. The notify ends the first and the listener shutdown the second. The join must follow
  // both, before the members that the thread uses are destroyed.
  ~CCaptureHttpServer() {
    {
      // Setting the flag under the lock keeps it from slipping in between the waiting thread's
      // check of m_bStop and its sleep, where the notify would be lost.
      std::lock_guard<std::mutex> guard(m_lock);
      m_bStop = true;
    }
    m_cvStop.notify_all();
    m_listener.Shutdown();
    if (m_thread.joinable()) m_thread.join();
  }
  CCaptureHttpServer(const CCaptureHttpServer&) = delete;
  CCaptureHttpServer& operator=(const CCaptureHttpServer&) = delete;

  bool IsListening() const { return m_bListening; }
  std::uint16_t Port() const { return m_nPort; }
  // The path must bring its own leading slash, and it is appended unchanged.
  std::string Address(const std::string& strPathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + strPathAndQuery;
  }

  // Counts for requests recorded after the call, since the reply is built from these fields once a
  // request has been read.
  void SetReply(int nStatus, std::string strBody) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_nStatus = nStatus;
    m_strBody = std::move(strBody);
  }
  // Must be set before the request comes in. Clearing it later does not release a reply already
  // held, because that wait looks only at m_bStop.
  void SetHold(bool bHold) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bHold = bHold;
  }
  // Returns a copy, so a test can examine it while the serving thread goes on adding.
  std::vector<SCapturedRequest> Requests() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_vecRequests;
  }
  // Waits (pumping the caller's messages) until |nCount| requests arrived.
  bool WaitForRequests(std::size_t nCount) const {
    // The count is the total since the server was built, so a test waiting for a second request
    // passes 2.
    return Platform::RunMessagesUntil([&] { return Requests().size() >= nCount; }, kWaitMs);
  }

 private:
  // Handles one connection per round: accept, read, record, answer. The peer socket is local to
  // the round, so it closes at the end of each, as the reply's Connection: close announces.
  void _Serve() {
    for (;;) {
      Platform::CSocket peer = m_listener.Accept(-1);
      if (!peer.IsOpen()) return;  // shut down
      // Limits how long a silent client can keep this thread, and with it the join in the
      // destructor, waiting.
      peer.SetRecvTimeout(kWaitMs);
      std::optional<SCapturedRequest> request = _Read(peer);
      // An incomplete request is neither recorded nor answered; the connection is simply dropped.
      if (!request) continue;
      std::unique_lock<std::mutex> lock(m_lock);
      // Recorded before the answer is sent, so a caller that has received its reply will find the
      // request in the list.
      m_vecRequests.push_back(std::move(*request));
      if (m_bHold) {
        // The wait gives up m_lock while it sleeps, so Requests still works, and the peer stays
        // open without an answer. The return ends the thread: after one held request this server
        // takes no more.
        m_cvStop.wait(lock, [&] { return m_bStop; });
        return;
      }
      const std::string strReply = "HTTP/1.1 " + std::to_string(m_nStatus) +
                                   " Reply\r\nContent-Type: text/plain\r\nContent-Length: " +
                                   std::to_string(m_strBody.size()) +
                                   "\r\nConnection: close\r\n\r\n" + m_strBody;
      // Sending needs no shared data, so a slow client does not block the test's calls to SetReply
      // or Requests.
      lock.unlock();
      peer.SendAll(strReply.data(), strReply.size());
    }
  }

  static std::optional<SCapturedRequest> _Read(Platform::CSocket& peer) {
    std::string strData;
    char buffer[4096];
    std::size_t nHeaderEnd = std::string::npos;
    // Searches the gathered data, not just the latest piece, so a blank line split between two
    // reads is still found.
    while ((nHeaderEnd = strData.find("\r\n\r\n")) == std::string::npos) {
      const int nRead = peer.Recv(buffer, sizeof(buffer));
      if (nRead <= 0) return std::nullopt;
      strData.append(buffer, static_cast<std::size_t>(nRead));
    }
    SCapturedRequest request;
    std::size_t nLineStart = 0;
    bool bFirst = true;
    while (nLineStart < nHeaderEnd) {
      std::size_t nLineEnd = strData.find("\r\n", nLineStart);
      // The last header's line break is where the blank-line marker begins. For "A\r\nB\r\n\r\n"
      // nHeaderEnd is 4: the lines found are 0 to 1 and 3 to 4, then the start moves to 6 and the
      // loop ends.
      if (nLineEnd == std::string::npos || nLineEnd > nHeaderEnd) nLineEnd = nHeaderEnd;
      std::string strLine = strData.substr(nLineStart, nLineEnd - nLineStart);
      if (bFirst) {
        request.strRequestLine = std::move(strLine);
        bFirst = false;
      } else {
        request.vecHeaders.push_back(std::move(strLine));
      }
      nLineStart = nLineEnd + 2;
    }
    std::size_t nLength = 0;
    const std::vector<std::string> lengths = request.HeaderValues("Content-Length");
    // Without a Content-Length the length stays 0, and the body is whatever arrived together with
    // the headers.
    if (!lengths.empty()) nLength = static_cast<std::size_t>(std::stoul(lengths.front()));
    // The reads above may have taken in part of the body already; the loop below fetches only the
    // rest.
    std::string strBody = strData.substr(nHeaderEnd + 4);
    while (strBody.size() < nLength) {
      const int nRead = peer.Recv(buffer, sizeof(buffer));
      if (nRead <= 0) return std::nullopt;
      strBody.append(buffer, static_cast<std::size_t>(nRead));
    }
    request.strBody = std::move(strBody);
    return request;
  }

  Platform::CSocket m_listener;
  bool m_bListening = false;
  std::uint16_t m_nPort = 0;
  mutable std::mutex m_lock;
  std::condition_variable m_cvStop;
  bool m_bStop = false;
  bool m_bHold = false;
  int m_nStatus = 200;
  std::string m_strBody;
  std::vector<SCapturedRequest> m_vecRequests;
  std::thread m_thread;  // last: started after everything it reads
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Login data with texts chosen by the test; a null text hands out a null BSTR.
class CFakeLoginData final : public Host::CHostObject<ILoginData> {
 public:
  CFakeLoginData(DWORD dwUin, std::optional<Platform::WString> key,
                 std::optional<Platform::WString> uinText)
      : m_dwUin(dwUin), m_key(std::move(key)), m_uinText(std::move(uinText)) {}
  HRESULT STDMETHODCALLTYPE GetUin(DWORD* pdwUin) override {
    *pdwUin = m_dwUin;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSkey(BSTR* pbstr) override { return _HandOut(m_key, pbstr); }
  HRESULT STDMETHODCALLTYPE GetLoginType(BSTR* pbstr) override {
    *pbstr = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetUinText(BSTR* pbstr) override { return _HandOut(m_uinText, pbstr); }

 private:
  // Detach passes ownership of the new string to the caller, who must free it.
  static HRESULT _HandOut(const std::optional<Platform::WString>& text, BSTR* pbstr) {
    *pbstr = text ? CComBSTR(Platform::WStringView(*text)).Detach() : nullptr;
    return S_OK;
  }
  DWORD m_dwUin;
  std::optional<Platform::WString> m_key;
  std::optional<Platform::WString> m_uinText;
};
#pragma GCC diagnostic pop

// Makes FileCoCreateInstance of the login-data component hand out a CFakeLoginData.
inline Host::ComponentFactory FakeLoginFactory(DWORD dwUin,
                                               const std::optional<Platform::WString>& key,
                                               const std::optional<Platform::WString>& uinText) {
  // Captures by value, so the factory can outlive the arguments it was made from. Each call builds
  // a new object.
  return [=](REFIID riid, void** ppv) {
    return Host::CreateHostObject<CFakeLoginData>(riid, ppv, dwUin, key, uinText);
  };
}

struct SCompletion {
  int bSuccess;
  int nErrorType;
  int nErrorCode;
  // Lets tests compare whole lists of completions; PrintTo makes a mismatch readable, as in (0, 1,
  // 404).
  bool operator==(const SCompletion&) const = default;
  friend void PrintTo(const SCompletion& c, std::ostream* os) {
    *os << "(" << c.bSuccess << ", " << c.nErrorType << ", " << c.nErrorCode << ")";
  }
};

// The list has no lock, so completions must arrive on the thread that calls WaitFor.
class CInfoCallback final : public IRequestUploadInfoCallback {
 public:
  void OnRequestUploadInfoComplete(int bSuccess, int nErrorType, int nErrorCode) override {
    m_vecCompletions.push_back({bSuccess, nErrorType, nErrorCode});
  }
  // Counts completions since the object was made, not since the last wait.
  bool WaitFor(std::size_t nCount) {
    return Platform::RunMessagesUntil([&] { return m_vecCompletions.size() >= nCount; }, kWaitMs);
  }
  std::vector<SCompletion> m_vecCompletions;
};

// Works like CInfoCallback, under the same one-thread rule, for the verify request's own callback
// interface.
class CVerifyCallback final : public IRequestUploadVerifyStatusCallback {
 public:
  void OnRequestUploadVerifyStatusComplete(int bSuccess, int nErrorType, int nErrorCode) override {
    m_vecCompletions.push_back({bSuccess, nErrorType, nErrorCode});
  }
  bool WaitFor(std::size_t nCount) {
    return Platform::RunMessagesUntil([&] { return m_vecCompletions.size() >= nCount; }, kWaitMs);
  }
  std::vector<SCompletion> m_vecCompletions;
};

// Each test starts from the defaults with a signed-in user, both request addresses pointing at
// its own capture server, and an empty report log; nothing stays configured afterwards.
class CUploadHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removed so that values set outside the test cannot influence it.
    Platform::UnsetEnv("TARVEX_SKEY");
    Platform::UnsetEnv("TARVEX_CONFIG");
    ASSERT_TRUE(m_server.IsListening());
    Host::CHostConfig& config = Host::CHostConfig::Instance();
    // Comes before the settings below, which it would otherwise wipe out.
    config.Reset();
    config.SetLogin({kUin, kLoginKey, ""});
    Host::SHostClient client;
    // The report tests see these values again as clientver=7 and os=window10.
    client.dwVersion = 7;
    client.dwProtocolVersion = kProtocolVersion;
    client.byOsVersion = 10;
    config.SetClient(client);
    // The %d marks are stored as they are; Address does not fill them in.
    config.SetUrl("CGI_UPLOADINFO_REQUEST", m_server.Address("/upinfo?g_tk=%d&ver=%d"));
    config.SetUrl("CGI_GIVE_UPLOAD_CHECK_VERIFY", m_server.Address("/verify?ver=%d"));
    Host::CReportLog::Instance().Clear();
  }
  void TearDown() override {
    // Runs while m_server still exists, so the configuration drops its addresses before the server
    // goes away.
    Host::CHostConfig::Instance().Reset();
    Host::CReportLog::Instance().Clear();
  }

  // GoogleTest builds a new fixture object for each test, so each gets its own server, port and
  // request list.
  CCaptureHttpServer m_server;
};

}  // namespace UploadTest
