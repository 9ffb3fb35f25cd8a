/*
 * Decides which run serves a folder and lets the other runs find and use its service. Claim polls
 * the folder's lock: the run that gets it later calls Publish to write its addresses as JSON,
 * while a run that finds it held reads that file through _ReadAddresses and becomes a guest. The
 * holder's process id ties the file to the lock, so addresses left by an earlier run are not taken
 * for the present holder's. EnsureAlbumAt is a guest's request to the service, a small HTTP POST
 * over loopback with its own reply parser and one deadline for the whole exchange.
 */
#include "tools/tarvex-upload/ServiceFolder.h"

#include <json/json.h>

#include <algorithm>
#include <memory>

#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/PrivateFile.h"
#include "platform/Socket.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "service/LocalService.h"
#include "tools/tarvex-upload/CommandText.h"

namespace TarvexTool {

namespace {

constexpr std::size_t kMaxAddressBytes = std::size_t{64} * 1024;
constexpr std::size_t kMaxReplyBytes = std::size_t{64} * 1024;
constexpr int kPollMs = 20;

bool IsPort(const Json::Value& value) {
  // The kind is tested first because asUInt throws on values it cannot convert. The upper bound
  // makes the later casts to 16 bits lossless.
  return value.isUInt() && value.asUInt() > 0 && value.asUInt() <= 65535;
}

// Form encoding: unreserved characters as they are, every other byte as %XX.
std::string FormEncode(const std::string& strText) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : strText) {
    // Plain char may be signed, and a byte from 0x80 up would then give a negative index into
    // kHex. A space (0x20) becomes %20, and the UTF-8 bytes C3 A9 become %C3%A9.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The body of a whole HTTP reply with status 200 in |strReply|; nothing while it is not whole
// (|bBad| set when it cannot become a sound one).
std::optional<std::string> ReplyBody(const std::string& strReply, bool& bBad) {
  const std::size_t nHeaderEnd = strReply.find("\r\n\r\n");
  // The headers are still incomplete; bBad stays false, so the caller reads on.
  if (nHeaderEnd == std::string::npos) return std::nullopt;
  const std::string strHead = strReply.substr(0, nHeaderEnd);
  // The space after 200 is part of the match, so a longer number that begins with 200 does not
  // pass.
  if (strHead.rfind("HTTP/1.1 200 ", 0) != 0 && strHead.rfind("HTTP/1.0 200 ", 0) != 0) {
    bBad = true;
    return std::nullopt;
  }
  std::size_t nLength = std::string::npos;
  // Starts at the first line break and so skips the status line. Each round takes the text between
  // one break and the next, and the last header runs to the end of strHead.
  for (std::size_t at = strHead.find("\r\n"); at != std::string::npos;
       at = strHead.find("\r\n", at + 2)) {
    const std::size_t nEnd = strHead.find("\r\n", at + 2);
    std::string strLine = strHead.substr(at + 2, nEnd == std::string::npos ? nEnd : nEnd - at - 2);
    // Header names are case-insensitive in HTTP, so the line is lowered before the comparison.
    for (char& c : strLine) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (strLine.rfind("content-length:", 0) == 0) {
      nLength = 0;
      // 15 is the length of "content-length:". Characters other than digits, such as the leading
      // space, are skipped. Digits stop counting once the value reaches kMaxReplyBytes: 99999999
      // stops at 99999, which cannot overflow and is still refused below.
      for (const char c : strLine.substr(15)) {
        if (c >= '0' && c <= '9' && nLength < kMaxReplyBytes) nLength = nLength * 10 + (c - '0');
      }
    }
  }
  // The starting value npos is the largest size_t, so a missing header fails this same comparison.
  if (nLength > kMaxReplyBytes) {  // none given, or too long
    bBad = true;                   // the service always says how long its reply is
    return std::nullopt;
  }
  // The 4 is the blank line that ends the headers. Bytes beyond the stated length are left out of
  // the body.
  if (strReply.size() - nHeaderEnd - 4 < nLength) return std::nullopt;
  return strReply.substr(nHeaderEnd + 4, nLength);
}

}  // namespace

CServiceFolder::~CServiceFolder() {
  // Only a run that wrote the file removes it; a guest must leave its holder's in place. Were the
  // lock released first, a new holder could publish in between and lose its file here.
  if (m_bPublished)
    Platform::RemoveFile(Platform::JoinPath(m_strDir, Platform::Utf8ToUtf16(kAddressName)));
  m_lock.Release();
}

// Each round tries the lock and, if another run has it, that run's addresses. A holder that ends
// during the wait therefore leaves this run as the new holder. With 20 ms sleeps and a wait of
// 10000 ms there are at most 500 sleeps; time spent in the calls themselves is not counted.
CServiceFolder::EClaim CServiceFolder::Claim(const Platform::WString& strDir) {
  m_strDir = strDir;
  const Platform::WString strLock = Platform::JoinPath(strDir, Platform::Utf8ToUtf16(kLockName));
  // A holder that has just taken the lock names its addresses a moment later; one that is ending
  // lets the lock go a moment after it took them away.
  for (int nWaited = 0;; nWaited += kPollMs) {
    std::uint32_t uHolder = 0;
    switch (m_lock.TryAcquire(strLock, &uHolder)) {
      case Platform::FileLockResult::Acquired:
        // An earlier round may have noted another process here.
        m_uHolder = 0;
        // A run killed while it wrote its addresses leaves a temporary nobody else removes.
        Platform::RemovePrivateFileTemporaries(
            Platform::JoinPath(strDir, Platform::Utf8ToUtf16(kAddressName)));
        return EClaim::kHolder;
      case Platform::FileLockResult::Failed:
        return EClaim::kFailed;
      case Platform::FileLockResult::HeldByOther:
        break;
    }
    m_uHolder = uHolder;
    // An unknown holder (0) cannot be matched against the file's pid, so the file is not read and
    // the wait goes on.
    if (uHolder != 0 && _ReadAddresses(uHolder)) return EClaim::kGuest;
    if (nWaited >= kAddressWaitMs) return EClaim::kFailed;
    Platform::SleepMs(kPollMs);
  }
}

bool CServiceFolder::Publish(const std::map<std::string, std::string>& urls,
                             std::uint16_t uHttpPort, std::uint16_t uBlockPort) {
  // Without the lock this could overwrite the addresses of the run that really serves the folder.
  if (!m_lock.IsHeld()) return false;
  Json::Value root(Json::objectValue);
  root["pid"] = Platform::CurrentProcessId();
  root["http_port"] = uHttpPort;
  root["block_port"] = uBlockPort;
  root["urls"] = Json::Value(Json::objectValue);
  for (const auto& [strKey, strUrl] : urls) root["urls"][strKey] = strUrl;
  // The result is kept because the destructor decides by it whether there is a file to remove.
  m_bPublished =
      Platform::WritePrivateFile(Platform::JoinPath(m_strDir, Platform::Utf8ToUtf16(kAddressName)),
                                 Json::writeString(Json::StreamWriterBuilder(), root) + "\n");
  return m_bPublished;
}

bool CServiceFolder::_ReadAddresses(std::uint32_t uHolder) {
  Platform::CFile file;
  if (!file.Open(Platform::JoinPath(m_strDir, Platform::Utf8ToUtf16(kAddressName)),
                 Platform::FileMode::Read)) {
    return false;
  }
  // One byte more than the limit, so that a file that is too large shows itself by filling it.
  std::string strText(kMaxAddressBytes + 1, '\0');
  const std::int64_t llRead = file.Read(strText.data(), strText.size());
  if (llRead <= 0 || static_cast<std::size_t>(llRead) > kMaxAddressBytes) return false;
  Json::Value root;
  std::string strErrors;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> pReader(builder.newCharReader());
  // The order of these tests matters: members are looked up only once the root is known to be an
  // object, and converted only once their kind is known. A missing member comes back as null and
  // fails its kind test.
  if (!pReader->parse(strText.data(), strText.data() + llRead, &root, &strErrors) ||
      !root.isObject() || !root["pid"].isUInt() || root["pid"].asUInt() != uHolder ||
      !IsPort(root["http_port"]) || !IsPort(root["block_port"]) || !root["urls"].isObject()) {
    return false;  // a killed run's, or one being written
  }
  // Collected apart from m_urls, so that a bad entry halfway leaves the members as they were.
  std::map<std::string, std::string> urls;
  for (const std::string& strKey : root["urls"].getMemberNames()) {
    if (!root["urls"][strKey].isString()) return false;
    urls[strKey] = root["urls"][strKey].asString();
  }
  m_urls = std::move(urls);
  m_uHttpPort = static_cast<std::uint16_t>(root["http_port"].asUInt());
  m_uBlockPort = static_cast<std::uint16_t>(root["block_port"].asUInt());
  return true;
}

std::optional<SEnsuredAlbum> EnsureAlbumAt(const CServiceFolder& folder, std::uint32_t uUin,
                                           const std::string& strLoginKey,
                                           const std::string& strTitle, int nTimeoutMs,
                                           std::string& strWhy) {
  const auto it = folder.Urls().find("CGI_ENSURE_UPLOAD_ALBUM");
  if (it == folder.Urls().end()) {
    strWhy = "the folder's service makes no albums for other runs";
    return std::nullopt;
  }
  // The published URL is a format pattern, filled here with a token made from the login key and
  // with 1.
  const std::string strUrl = Platform::Format(
      it->second, TarvexService::MakeRequestToken(Platform::Utf8ToUtf16(strLoginKey)), 1);
  const std::size_t nScheme = strUrl.find("://");
  const std::size_t nPath =
      nScheme == std::string::npos ? std::string::npos : strUrl.find('/', nScheme + 3);
  if (nPath == std::string::npos) {
    strWhy = "the folder's service names no address for albums";
    return std::nullopt;
  }
  const std::string strBody = "title=" + FormEncode(strTitle);
  const std::string strRequest =
      "POST " + strUrl.substr(nPath) +
      " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: uin=" + std::to_string(uUin) +
      "; skey=" + strLoginKey +
      "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(strBody.size()) + "\r\nConnection: close\r\n\r\n" + strBody;

  // One deadline covers sending and receiving, so a reply that trickles in cannot renew the time
  // allowed. The product is computed in 64 bits because milliseconds times 1000 may not fit an
  // int.
  const std::int64_t llDeadline = Platform::MonotonicMicros() + std::int64_t{nTimeoutMs} * 1000;
  auto msLeft = [&] {
    const std::int64_t llLeft = (llDeadline - Platform::MonotonicMicros()) / 1000;
    return static_cast<int>(std::max<std::int64_t>(llLeft, 0));
  };
  Platform::CSocket socket;
  // The send time-out is kept at 1 or more, since socket options commonly take 0 as no time-out at
  // all.
  if (!socket.Connect("127.0.0.1", folder.HttpPort(), nTimeoutMs) ||
      !socket.SetSendTimeout(std::max(msLeft(), 1)) ||
      !socket.SendAll(strRequest.data(), strRequest.size())) {
    strWhy = "the folder's service took no request";
    return std::nullopt;
  }
  std::string strReply;
  std::optional<std::string> body;
  bool bBad = false;
  while (!body && !bBad) {
    const int nLeft = msLeft();
    char buffer[4096];
    // With no time left the read is skipped and treated like a failed one.
    const int n =
        nLeft > 0 && socket.SetRecvTimeout(nLeft) ? socket.Recv(buffer, sizeof(buffer)) : -1;
    // A closed connection, an error and a reply above the limit all end the loop with bBad unset,
    // which is reported as no reply. The headers count towards the limit too.
    if (n <= 0 || strReply.size() + static_cast<std::size_t>(n) > kMaxReplyBytes) break;
    strReply.append(buffer, static_cast<std::size_t>(n));
    body = ReplyBody(strReply, bBad);
  }
  if (!body) {
    strWhy =
        bBad ? "the folder's service gave no sound reply" : "no reply from the folder's service";
    return std::nullopt;
  }
  Json::Value root;
  std::string strErrors;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> pReader(builder.newCharReader());
  const std::string strReplyBody = std::move(*body);
  if (!pReader->parse(strReplyBody.data(), strReplyBody.data() + strReplyBody.size(), &root,
                      &strErrors) ||
      !root.isObject()) {
    strWhy = "the folder's service gave no sound reply";
    return std::nullopt;
  }
  // Success needs both "s" equal to "o" and an album id; anything else is a refusal, with the
  // service's own message added if it gave one.
  if (!root["s"].isString() || root["s"].asString() != "o" || !root["cid"].isString() ||
      root["cid"].asString().empty()) {
    strWhy = "the service refused it";
    if (root["msg"].isString()) strWhy += ": " + root["msg"].asString();
    return std::nullopt;
  }
  // A missing or non-boolean "created" counts as an album that was already there.
  return SEnsuredAlbum{root["cid"].asString(),
                       root["created"].isBool() && root["created"].asBool()};
}

std::string InUseMessage(const std::string& strShownDir, std::uint32_t uProcess) {
  return strShownDir + " is in use by another " + kToolName + " (process " +
         std::to_string(uProcess) + ")";
}

}  // namespace TarvexTool
