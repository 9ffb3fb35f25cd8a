#include "webui/WebServer.h"

#include <memory>

#include "platform/Random.h"
#include "webui/PageFiles.h"
#include "webui/RequestGate.h"

namespace TarvexWebUi {

using TarvexService::CHttpReply;
using TarvexService::CHttpRequest;

namespace {

constexpr std::size_t kTokenDigits = 32;
constexpr std::size_t kMaxCallBytes = 64 * 1024;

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
      [this](const CHttpRequest& request, int, CHttpReply& reply, TarvexService::SendPlan&) {
        _Handle(request, reply);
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
    case ERoute::kCall:
      _Call(request.body, reply);
      return;
    case ERoute::kEvents:
    case ERoute::kFile:
      ErrorReply(reply, 501, "not served by this build");
      return;
  }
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
