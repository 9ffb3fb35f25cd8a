/*
 * Serves the page, its JSON calls, its event stream and dropped files over one HTTP server. Start
 * hands that server its hooks: a head check that can refuse a request early, a body taker for
 * files, the handler for the rest, and a maker of error replies. The head check, the body taker
 * and the handler each ask the request gate for a verdict of their own, so nothing is carried from
 * one to the next. Calls and snapshots go to the backend, while published events reach the open
 * streams through the hub. The options, backend and staging folder are set before the server
 * starts, because its threads read them.
 */
#include "webui/WebServer.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "webui/PageFiles.h"
#include "webui/RequestGate.h"

namespace TarvexWebUi {

using TarvexService::CHttpReply;
using TarvexService::CHttpRequest;

namespace {

constexpr std::size_t kTokenDigits = 32;
// Bounds the body of a call. A dropped file goes to its body taker and is bounded by the staging
// folder's own limit instead.
constexpr std::size_t kMaxCallBytes = std::size_t{64} * 1024;

std::string JsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // No indentation keeps the text on one line, which EventText needs: a line break would end the
  // data field of the event early.
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

void JsonReply(CHttpReply& reply, int nStatus, const Json::Value& value) {
  reply.status = nStatus;
  // Appended, not replaced, so a reply should pass through here once or it carries two content
  // types.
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

// A dropped file's body on its way to the staging folder, then into the queue.
class CFileBody final : public TarvexService::IRequestBody {
 public:
  // pFile is null when the staging folder refused the file; refusal then holds the reason, Take
  // stops the body at once and End answers with that reason.
  CFileBody(std::unique_ptr<CStagedFile> pFile, SStagingRefusal refusal, IWebBackend* pBackend,
            std::string strImageHost)
      : m_pFile(std::move(pFile)),
        m_refusal(std::move(refusal)),
        m_pBackend(pBackend),
        m_strImageHost(std::move(strImageHost)) {}

  bool Take(std::string_view bytes) override {
    if (!m_pFile) return false;
    if (m_pFile->Write(bytes)) return true;
    // Copied because End builds its answer from m_refusal, whichever step failed.
    m_refusal = m_pFile->WriteRefusal();
    return false;
  }

  void End(bool bWhole, CHttpReply& reply) override {
    AddSecurityHeaders(reply, m_strImageHost);
    std::optional<Platform::WString> strPath;
    if (bWhole && m_pFile) strPath = m_pFile->Finish(m_refusal);
    if (!strPath) {
      // A body that was cut short can get here with no refusal recorded; its status is still 0 and
      // becomes 500.
      ErrorReply(reply, m_refusal.nStatus != 0 ? m_refusal.nStatus : 500, m_refusal.strReason);
      return;
    }
    const std::string strPathText = Platform::Utf16ToUtf8(*strPath);
    Json::Value args(Json::arrayValue);
    args.append(strPathText);
    Json::Value result;
    std::string strError;
    // The file is renamed before the queue hears of it, so the path handed over is already whole.
    // FindPageCall's result is dereferenced directly, so AddUploadFile has to stay among the page
    // calls.
    if (!m_pBackend->Call(*FindPageCall("AddUploadFile"), args, result, strError)) {
      // Nothing refers to it: it would only take room.
      Platform::RemoveFile(*strPath);
      ErrorReply(reply, 409, strError);
      return;
    }
    Json::Value answer;
    answer["result"] = result;
    answer["path"] = strPathText;
    // The name can differ from the one sent, such as "clip (2).mp4". Without a separator
    // find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole text.
    answer["name"] = strPathText.substr(strPathText.find_last_of("/\\") + 1);
    JsonReply(reply, 200, answer);
  }

 private:
  std::unique_ptr<CStagedFile> m_pFile;
  SStagingRefusal m_refusal;
  IWebBackend* m_pBackend;
  std::string m_strImageHost;
};

std::int64_t AnnouncedLength(const CHttpRequest& head) {
  const auto length = head.Header("Content-Length");
  if (!length) return -1;
  std::int64_t llLength = -1;
  const auto [end, error] =
      std::from_chars(length->data(), length->data() + length->size(), llLength);
  // The number must fill the whole header value: "12x" stops at the x and counts as no length, as
  // does a number too large for 64 bits.
  return error == std::errc() && end == length->data() + length->size() ? llLength : -1;
}

}  // namespace

bool CWebServer::Start(const SWebOptions& options, IWebBackend* pBackend) {
  m_options = options;
  if (m_options.strToken.empty()) m_options.strToken = Platform::RandomHex(kTokenDigits);
  // Set before m_server.Start, since a request may arrive as soon as the port is open.
  m_pBackend = pBackend;
  m_pStaging.reset();
  if (!m_options.strStagingFolder.empty()) {
    m_pStaging =
        std::make_unique<CStagingFolder>(m_options.strStagingFolder, m_options.llMaxFileBytes);
  }
  TarvexService::CHttpServer::Options serverOptions;
  serverOptions.limits.maxBodyBytes = kMaxCallBytes;
  serverOptions.headCheck = [this](const CHttpRequest& head, CHttpReply& reply) {
    return _CheckHead(head, reply);
  };
  serverOptions.bodyTaker = [this](const CHttpRequest& head) { return _TakeFile(head); };
  return m_server.Start(
      m_options.nPort,
      [this](const CHttpRequest& request, int, CHttpReply& reply, TarvexService::SendPlan& plan) {
        _Handle(request, reply);
        // A refused event request keeps its plain JSON error; the stream is attached only to a
        // reply that _Handle left at 200.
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
  SGateVerdict verdict = CheckHead(head, SGateConfig{Port(), m_options.strToken});
  if (verdict.nStatus == 0 && verdict.eRoute == ERoute::kFile) {
    // A file too large for the limit or the disk is refused before any of it is read.
    const std::int64_t llLength = AnnouncedLength(head);
    if (!m_pStaging) {
      verdict.nStatus = 501;
      verdict.strReason = "files are not taken by this server";
    } else if (llLength < 0) {
      verdict.nStatus = 411;
      // Check holds no room, so Begin judges the length again in _TakeFile and may still refuse if
      // another file came in between.
      verdict.strReason = "a file is sent with its Content-Length";
    } else if (const SStagingRefusal refusal = m_pStaging->Check(llLength); refusal.nStatus != 0) {
      verdict.nStatus = refusal.nStatus;
      verdict.strReason = refusal.strReason;
    }
  }
  if (verdict.nStatus == 0) return true;
  ErrorReply(reply, verdict.nStatus, verdict.strReason);
  if (verdict.nStatus == 405) reply.headers.emplace_back("Allow", "GET, POST, PUT");
  AddSecurityHeaders(reply, m_options.strImageHost);
  return false;
}

std::unique_ptr<TarvexService::IRequestBody> CWebServer::_TakeFile(const CHttpRequest& head) {
  const SGateVerdict verdict = CheckHead(head, SGateConfig{Port(), m_options.strToken});
  // Null means the request has no body taker. A refusal by Begin is different: it still gets a
  // CFileBody, so that End can report it.
  if (verdict.nStatus != 0 || verdict.eRoute != ERoute::kFile || !m_pStaging) return nullptr;
  SStagingRefusal refusal;
  std::unique_ptr<CStagedFile> pFile =
      m_pStaging->Begin(verdict.strFileName, AnnouncedLength(head), refusal);
  return std::make_unique<CFileBody>(std::move(pFile), std::move(refusal), m_pBackend,
                                     m_options.strImageHost);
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
      // HEAD gets the same headers as GET, without the body.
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
      // The events themselves are written by _StreamEvents, through the stream that Start's
      // handler attaches afterwards.
      reply.headers.emplace_back("Content-Type", "text/event-stream");
      return;
    case ERoute::kFile:
      // Every file goes through its body taker.
      ErrorReply(reply, 500, "the file was not taken");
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
    // Waits for events no longer than the next sample is away: 150 ms after the last one, 250 of
    // the 400 ms are left. An overdue sample gives 0, not a negative wait.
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
    // Sent only when nothing else went out for 15 seconds. A line starting with a colon is a
    // comment in an event stream, so the page sees no event.
    if (strOut.empty() && llNow - llLastWrite >= std::int64_t{kKeepAliveMs} * 1000) {
      strOut = ": keep-alive\n\n";
    }
    if (!strOut.empty()) {
      llLastWrite = llNow;
      // A failed write ends the loop, so a page that has gone away does not keep its subscriber.
      bOpen = stream.Write(strOut);
    }
  }
  m_hub.Unsubscribe(pSubscriber);
}

void CWebServer::_Call(const std::string& strBody, CHttpReply& reply) {
  Json::Value call;
  Json::CharReaderBuilder builder;
  // Text after the JSON value makes the parse fail, so a body holds exactly one call.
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
