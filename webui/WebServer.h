// The page's server: the tool's HTTP server on 127.0.0.1 with every request passed through the
// request gate, the page's files served from the binary, and the queue's state and calls
// answered by a backend that owns the way to the manager.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>

#include "service/HttpServer.h"
#include "webui/EventHub.h"
#include "webui/PageCalls.h"
#include "webui/StagingFolder.h"

namespace TarvexWebUi {

// Called on connection threads, several at once; an implementation hands the work to the
// manager's owner thread and waits for it.
class IWebBackend {
 public:
  virtual ~IWebBackend() = default;
  // The queue (each item with its id, attributes, status and retry state), the account and
  // the settings, as GET /api/state answers them.
  virtual Json::Value State() = 0;
  // The account's uploaded videos (the manager's page of them), its albums, the album shown
  // and the album choices, as GET /api/library answers them.
  virtual Json::Value Library() = 0;
  // The bytes, speed and time left of the items being digested or transferred.
  virtual Json::Value Progress() = 0;
  // Runs |call| with |args|, both checked against the allow-list already. False with
  // |strError| set when the manager refuses.
  virtual bool Call(const SPageCall& call, const Json::Value& args, Json::Value& result,
                    std::string& strError) = 0;
};

struct SWebOptions {
  std::uint16_t nPort = 0;   // 0: a free one
  std::string strToken;      // empty: a fresh random one
  std::string strImageHost;  // the one other origin images may come from
  // Where files dropped on the page are kept; PUT /api/files answers 501 without one.
  Platform::WString strStagingFolder;
  // The largest file a page may send.
  std::int64_t llMaxFileBytes = kDefaultMaxFileBytes;
  static constexpr std::int64_t kDefaultMaxFileBytes = std::int64_t{32} << 30;
};

class CWebServer {
 public:
  CWebServer() = default;
  ~CWebServer() { Stop(); }
  CWebServer(const CWebServer&) = delete;
  CWebServer& operator=(const CWebServer&) = delete;

  // Serves until Stop; |pBackend| must outlive it. False when the port cannot be bound.
  bool Start(const SWebOptions& options, IWebBackend* pBackend);
  void Stop();
  std::uint16_t Port() const { return m_server.Port(); }
  const std::string& Token() const { return m_options.strToken; }
  // http://127.0.0.1:PORT/?t=TOKEN, what the user opens.
  std::string Url() const;
  // Sends the event |strName| with |data| to every open page. Any thread.
  void Publish(const std::string& strName, const Json::Value& data);

  // How often the event streams send progress samples and keep-alives.
  static constexpr int kSampleMs = 400;
  static constexpr int kKeepAliveMs = 15000;

 private:
  bool _CheckHead(const TarvexService::CHttpRequest& head, TarvexService::CHttpReply& reply);
  void _Handle(const TarvexService::CHttpRequest& request, TarvexService::CHttpReply& reply);
  void _Call(const std::string& strBody, TarvexService::CHttpReply& reply);
  void _StreamEvents(TarvexService::IReplyStream& stream);
  std::unique_ptr<TarvexService::IRequestBody> _TakeFile(const TarvexService::CHttpRequest& head);

  SWebOptions m_options;
  IWebBackend* m_pBackend = nullptr;
  CEventHub m_hub;
  std::unique_ptr<CStagingFolder> m_pStaging;
  TarvexService::CHttpServer m_server;  // last: stopped before what its threads use
};

}  // namespace TarvexWebUi
