// tarvex-upload serve run on a thread of the test, reached as a browser would: raw HTTP on
// loopback with the printed token, and one open event stream. Ended by Ctrl-C on every way out.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Lock.h"
#include "platform/MessageLoop.h"
#include "platform/Signal.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "service/tests/ServiceTestClient.h"
#include "tools/tarvex-upload/UploadTool.h"

namespace ToolTest {

// An output stream a second thread may read while the tool writes it.
class CSharedOut : public std::streambuf {
 public:
  std::string Text() {
    Platform::CAutoLock lock(m_lock);
    return m_strText;
  }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      Platform::CAutoLock lock(m_lock);
      m_strText += static_cast<char>(c);
    }
    return c;
  }
  std::streamsize xsputn(const char* p, std::streamsize n) override {
    Platform::CAutoLock lock(m_lock);
    m_strText.append(p, static_cast<std::size_t>(n));
    return n;
  }

 private:
  Platform::CCriticalSection m_lock;
  std::string m_strText;
};

class CNoMessages final : public Platform::IMessageSink {
 public:
  LRESULT OnWindowMessage(UINT, WPARAM, LPARAM) override { return 0; }
};

// Whether this process can send itself the Ctrl-C that ends serve (not under Wine without a
// console); the probe's own watch takes it.
// A call's arguments as the page sends them.
inline Json::Value Args(std::initializer_list<Json::Value> values) {
  Json::Value args(Json::arrayValue);
  for (const Json::Value& value : values) args.append(value);
  return args;
}

inline bool CanInterrupt() {
  CNoMessages sink;
  Platform::CMessageWindow window(&sink);
  Platform::CInterruptWatch watch(window.Handle());
  if (!watch.IsWatching() || !Platform::RaiseInterrupt()) return false;
  return Platform::RunMessagesUntil([&watch] { return watch.IsInterrupted(); }, 5000);
}

// One event of the stream: its name and its data.
struct SHeardEvent {
  std::string strName;
  Json::Value data;
};

class CServeSession {
 public:
  explicit CServeSession(const std::string& strConfigPath)
      : CServeSession(std::vector<std::string>{"--config", strConfigPath, "serve"}) {}
  // serve with the tool's arguments |args|.
  explicit CServeSession(std::vector<std::string> args) : m_out(&m_outBuffer), m_err(&m_errBuffer) {
    m_tool = std::thread([this, args = std::move(args)] {
      TarvexTool::SToolStreams streams;
      streams.pOut = &m_out;
      streams.pErr = &m_err;
      m_nStatus.store(TarvexTool::RunTarvexUpload(args, streams));
    });
    // The address comes first, on a line of its own.
    const std::int64_t llEnd = Platform::MonotonicMicros() + 20'000'000;
    std::string strUrl;
    while (m_nStatus.load() == -1 && Platform::MonotonicMicros() < llEnd) {
      const std::string strOut = m_outBuffer.Text();
      if (const std::size_t nEnd = strOut.find('\n'); nEnd != std::string::npos) {
        strUrl = strOut.substr(0, nEnd);
        break;
      }
      Platform::SleepMs(10);
    }
    const std::string kPrefix = "http://127.0.0.1:";
    if (strUrl.rfind(kPrefix, 0) != 0) return;
    const std::size_t nSlash = strUrl.find('/', kPrefix.size());
    m_strHost = strUrl.substr(7, nSlash - 7);
    m_nPort = static_cast<std::uint16_t>(std::stoi(m_strHost.substr(10)));
    m_strToken = strUrl.substr(strUrl.find("?t=") + 3);
  }
  ~CServeSession() { Stop(); }
  CServeSession(const CServeSession&) = delete;
  CServeSession& operator=(const CServeSession&) = delete;

  bool IsServing() const { return m_nPort != 0; }
  std::string Why() { return m_outBuffer.Text() + m_errBuffer.Text(); }
  std::uint16_t Port() const { return m_nPort; }
  const std::string& Host() const { return m_strHost; }
  const std::string& Token() const { return m_strToken; }
  // The Host and token lines every request of the page carries.
  std::string Head() const {
    return "Host: " + m_strHost + "\r\nX-Tvx-Token: " + m_strToken + "\r\n";
  }
  // The page's own origin, which its writes carry.
  std::string Origin() const { return "Origin: http://" + m_strHost + "\r\n"; }

  // Ends serve with Ctrl-C; its exit status.
  int Stop() {
    // Only while serve runs: its watch takes the interrupt, nothing else would.
    if (!m_bRaised && m_nStatus.load() == -1) m_bRaised = Platform::RaiseInterrupt();
    if (m_tool.joinable()) m_tool.join();
    return m_nStatus.load();
  }
  bool WasInterrupted() const { return m_bRaised; }
  // serve's exit status; -1 while it runs.
  int Status() const { return m_nStatus.load(); }

  std::optional<TarvexService::Testing::RawReply> Exchange(const std::string& strRequest) {
    TarvexService::Testing::CTestConnection connection;
    if (!connection.Connect(m_nPort)) return std::nullopt;
    return connection.Exchange(strRequest);
  }
  std::optional<TarvexService::Testing::RawReply> Get(const std::string& strPath,
                                                      const std::string& strExtra = {}) {
    return Exchange("GET " + strPath + " HTTP/1.1\r\n" + Head() + strExtra + "\r\n");
  }
  std::optional<TarvexService::Testing::RawReply> Call(const std::string& strMethod,
                                                       const Json::Value& args) {
    Json::Value body;
    body["method"] = strMethod;
    body["args"] = args;
    const std::string strBody = Json::FastWriter().write(body);
    return Exchange("POST /api/call HTTP/1.1\r\n" + Head() + Origin() +
                    "Content-Type: application/json\r\nContent-Length: " +
                    std::to_string(strBody.size()) + "\r\n\r\n" + strBody);
  }
  // What /api/state answers; null when it did not answer 200.
  Json::Value State() {
    const auto reply = Get("/api/state");
    return reply && reply->status == 200 ? TarvexService::Testing::ParseJson(reply->body)
                                         : Json::Value();
  }

  // Opens the page's event stream.
  bool Listen() {
    if (!m_events.Connect(Platform::kLoopbackAddress, m_nPort, 5000)) return false;
    m_events.SetRecvTimeout(10000);
    const std::string strListen = "GET /api/events HTTP/1.1\r\n" + Head() + "\r\n";
    return m_events.SendAll(strListen.data(), strListen.size());
  }
  // The next event |strName| after those taken already whose data |wanted| takes, waiting at
  // most |nMs|. The events before it are dropped: each call looks only after the last one taken.
  std::optional<SHeardEvent> Next(const std::string& strName,
                                  const std::function<bool(const Json::Value&)>& wanted = {},
                                  int nMs = 10000) {
    const std::int64_t llUntil = Platform::MonotonicMicros() + std::int64_t{nMs} * 1000;
    // Progress samples keep the stream busy: the wait is bounded by a deadline of its own.
    while (true) {
      for (std::size_t i = 0; i < m_heard.size(); ++i) {
        if (m_heard[i].strName == strName && (!wanted || wanted(m_heard[i].data))) {
          SHeardEvent event = m_heard[i];
          m_heard.erase(m_heard.begin(), m_heard.begin() + static_cast<std::ptrdiff_t>(i) + 1);
          return event;
        }
      }
      if (Platform::MonotonicMicros() > llUntil) return std::nullopt;
      char buffer[4096];
      const int nRead = m_events.Recv(buffer, sizeof buffer);
      if (nRead <= 0) return std::nullopt;
      m_strStream.append(buffer, static_cast<std::size_t>(nRead));
      _Split();
    }
  }
  // Every event heard and not yet taken, for a failure's message.
  std::string Heard() const {
    std::string strText;
    for (const SHeardEvent& event : m_heard) {
      strText += event.strName + " " + Json::FastWriter().write(event.data);
    }
    return strText;
  }

 private:
  void _Split() {
    for (std::size_t nEnd; (nEnd = m_strStream.find("\n\n")) != std::string::npos;) {
      const std::string strBlock = m_strStream.substr(0, nEnd);
      m_strStream.erase(0, nEnd + 2);
      const std::size_t nEvent = strBlock.find("event: ");
      const std::size_t nData = strBlock.find("\ndata: ");
      if (nEvent == std::string::npos || nData == std::string::npos) continue;
      SHeardEvent event;
      event.strName = strBlock.substr(nEvent + 7, nData - nEvent - 7);
      event.data = TarvexService::Testing::ParseJson(strBlock.substr(nData + 7));
      m_heard.push_back(std::move(event));
    }
  }

  CSharedOut m_outBuffer, m_errBuffer;
  std::ostream m_out, m_err;
  std::atomic<int> m_nStatus{-1};
  std::thread m_tool;
  bool m_bRaised = false;
  std::string m_strHost, m_strToken;
  std::uint16_t m_nPort = 0;
  Platform::CSocket m_events;
  std::string m_strStream;
  std::vector<SHeardEvent> m_heard;
};

}  // namespace ToolTest
