#include "webui/WebServer.h"

#include <algorithm>
#include <memory>

#include "platform/Clock.h"
#include "platform/Random.h"
#include "webui/PageFiles.h"
#include "webui/RequestGate.h"

namespace TarvexWebUi {

using TarvexService::CHttpReply;
using TarvexService::CHttpRequest;

namespace {

constexpr std::size_t kTokenDigits = 32;
constexpr std::size_t kMaxCallBytes = std::size_t{64} * 1024;

std::string JsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

void JsonReply(CHttpReply& reply, int nStatus, const Json::Value& value) {
  reply.status = nStatus;
  reply.headers.emplace_back("Content-Type", "application/json");
  reply.body = JsonText(value);
}

std::string EventText(const std::string& strName, const Json::Value& data) {
  return "event: " + strName + "\ndata: " + JsonText(data) + "\n\n";
}

void ErrorReply(CHttpReply& reply, int nStatus, const std::string& strError) {
  Json::Value value;
  value["error"] = strError;
  JsonReply(reply, nStatus, value);
}

}  // namespace

bool CWebServer::Start(const SWebOptions& options, IWebBackend* pBackend) {
  m_options = options;
  if (m_options.strToken.empty()) m_options.strToken = Platform::RandomHex(kTokenDigits);
  m_pBackend = pBackend;
  TarvexService::CHttpServer::Options serverOptions;
  serverOptions.limits.maxBodyBytes = kMaxCallBytes;
  serverOptions.headCheck = [this](const CHttpRequest& head, CHttpReply& reply) {
    return _CheckHead(head, reply);
  };
  return m_server.Start(
      m_options.nPort,
      [this](const CHttpRequest& request, int, CHttpReply& reply, TarvexService::SendPlan& plan) {
        _Handle(request, reply);
        if (reply.status == 200 && request.path == "/api/events") {
          plan.stream = [this](TarvexService::IReplyStream& stream) { _StreamEvents(stream); };
        }
      },
      [this](int nStatus, CHttpReply& reply) {
        ErrorReply(reply, nStatus, TarvexService::ReasonPhrase(nStatus));
        AddSecurityHeaders(reply, m_options.strImageHost);
      },
      serverOptions);
}

void CWebServer::Stop() { m_server.Stop(); }

std::string CWebServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(Port()) + "/?t=" + m_options.strToken;
}

bool CWebServer::_CheckHead(const CHttpRequest& head, CHttpReply& reply) {
  const SGateVerdict verdict = CheckHead(head, SGateConfig{Port(), m_options.strToken});
  if (verdict.nStatus == 0) return true;
  ErrorReply(reply, verdict.nStatus, verdict.strReason);
  if (verdict.nStatus == 405) reply.headers.emplace_back("Allow", "GET, POST, PUT");
  AddSecurityHeaders(reply, m_options.strImageHost);
  return false;
}

void CWebServer::_Handle(const CHttpRequest& request, CHttpReply& reply) {
  // The head was checked already; the verdict is judged again for its route.
  const SGateVerdict verdict = CheckHead(request, SGateConfig{Port(), m_options.strToken});
  AddSecurityHeaders(reply, m_options.strImageHost);
  if (verdict.nStatus != 0) {
    ErrorReply(reply, verdict.nStatus, verdict.strReason);
    reply.close = true;
    return;
  }
  switch (verdict.eRoute) {
    case ERoute::kPage: {
      const SPageFile* pFile = FindPageFile(request.path);
      if (pFile == nullptr) {
        ErrorReply(reply, 404, "no such page");
        return;
      }
      reply.headers.emplace_back("Content-Type", std::string(pFile->contentType));
      if (verdict.bSetCookie) reply.headers.emplace_back("Set-Cookie", TokenCookie(Token()));
      if (request.method != "HEAD") reply.body = pFile->body;
      return;
    }
    case ERoute::kState:
      JsonReply(reply, 200, m_pBackend->State());
      return;
    case ERoute::kLibrary:
      JsonReply(reply, 200, m_pBackend->Library());
      return;
    case ERoute::kCall:
      _Call(request.body, reply);
      return;
    case ERoute::kEvents:
      reply.headers.emplace_back("Content-Type", "text/event-stream");
      return;
    case ERoute::kFile:
      ErrorReply(reply, 501, "not served by this build");
      return;
  }
}

void CWebServer::Publish(const std::string& strName, const Json::Value& data) {
  m_hub.Publish(EventText(strName, data));
}

void CWebServer::_StreamEvents(TarvexService::IReplyStream& stream) {
  const std::shared_ptr<CEventHub::CSubscriber> pSubscriber = m_hub.Subscribe();
  // Subscribed before the snapshot, so that nothing between the two is lost.
  bool bOpen =
      stream.Write("retry: 2000\n\n") && stream.Write(EventText("snapshot", m_pBackend->State()));
  std::int64_t llLastSample = Platform::MonotonicMicros();
  std::int64_t llLastWrite = llLastSample;
  while (bOpen && !stream.WaitForStop(0)) {
    bool bResync = false;
    const int nUntilSampleMs = static_cast<int>(
        std::max<std::int64_t>(0, kSampleMs - (Platform::MonotonicMicros() - llLastSample) / 1000));
    std::deque<std::string> events = pSubscriber->Take(nUntilSampleMs, bResync);
    std::string strOut;
    if (bResync) strOut = EventText("snapshot", m_pBackend->State());
    for (const std::string& strEvent : events) strOut += strEvent;
    const std::int64_t llNow = Platform::MonotonicMicros();
    if (llNow - llLastSample >= std::int64_t{kSampleMs} * 1000) {
      llLastSample = llNow;
      const Json::Value progress = m_pBackend->Progress();
      if (!progress.empty()) strOut += EventText("progress", progress);
    }
    if (strOut.empty() && llNow - llLastWrite >= std::int64_t{kKeepAliveMs} * 1000) {
      strOut = ": keep-alive\n\n";
    }
    if (!strOut.empty()) {
      llLastWrite = llNow;
      bOpen = stream.Write(strOut);
    }
  }
  m_hub.Unsubscribe(pSubscriber);
}

void CWebServer::_Call(const std::string& strBody, CHttpReply& reply) {
  Json::Value call;
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  builder["stackLimit"] = 32;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string strErrors;
  if (!reader->parse(strBody.data(), strBody.data() + strBody.size(), &call, &strErrors)) {
    ErrorReply(reply, 400, "the call is not JSON");
    return;
  }
  std::string strProblem;
  const SPageCall* pCall = CheckPageCall(call, strProblem);
  if (pCall == nullptr) {
    // Outside the allow-list is forbidden; inside it with the wrong arguments, a bad request.
    const bool bAllowed = call.isObject() && call["method"].isString() &&
                          FindPageCall(call["method"].asString()) != nullptr;
    ErrorReply(reply, bAllowed ? 400 : 403, strProblem);
    return;
  }
  Json::Value result;
  std::string strError;
  if (!m_pBackend->Call(*pCall, call["args"], result, strError)) {
    ErrorReply(reply, 409, strError);
    return;
  }
  Json::Value answer;
  answer["result"] = result;
  JsonReply(reply, 200, answer);
}

}  // namespace TarvexWebUi
