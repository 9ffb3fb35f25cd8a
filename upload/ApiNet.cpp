#include "upload/ApiNet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "host/Basalt.h"
#include "platform/Clock.h"
#include "platform/Thread.h"

namespace TarvexUpload {

namespace {

using Platform::SocketError;

void PutBe32(char* p, std::uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

void PutBe16(char* p, std::uint16_t v) {
  p[0] = static_cast<char>(v >> 8);
  p[1] = static_cast<char>(v);
}

// A body byte; bytes past the end of what was received read as 0.
std::uint8_t BodyByte(std::string_view body, std::size_t nPos) {
  return nPos < body.size() ? static_cast<std::uint8_t>(body[nPos]) : 0;
}

std::uint32_t BodyWord(std::string_view body, std::size_t nPos) {
  return std::uint32_t{BodyByte(body, nPos)} << 24 | std::uint32_t{BodyByte(body, nPos + 1)} << 16 |
         std::uint32_t{BodyByte(body, nPos + 2)} << 8 | std::uint32_t{BodyByte(body, nPos + 3)};
}

// Where the body starts: after the first line (split at line feeds) that is a lone carriage
// return; npos when there is no such line yet.
std::size_t BodyStart(std::string_view reply) {
  std::size_t nLineStart = 0;
  for (;;) {
    const std::size_t nLf = reply.find('\n', nLineStart);
    if (nLf == std::string_view::npos) return std::string_view::npos;
    if (nLf == nLineStart + 1 && reply[nLineStart] == '\r') return nLf + 1;
    nLineStart = nLf + 1;
  }
}

// The reply header and the fields after it, as far as they are read: a body holds all it
// carries with its header when the header's length word is 0, else with the done flag and the
// next offset as well.
constexpr std::size_t kReplyHeaderSize = 16;
constexpr std::size_t kReplyWithFieldsSize = 25;

// Whether a reply that names no length of its own already holds every field it is read for.
bool HoldsReplyFields(std::string_view reply) {
  const std::size_t nBodyStart = BodyStart(reply);
  if (nBodyStart == std::string_view::npos) return false;
  const std::string_view body = reply.substr(nBodyStart);
  return body.size() >= kReplyWithFieldsSize ||
         (body.size() >= kReplyHeaderSize && BodyWord(body, 12) == 0);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The Content-Length of the header block (status line excluded), if one is given.
std::optional<std::size_t> ContentLength(std::string_view headers) {
  std::size_t nLineStart = headers.find('\n');
  while (nLineStart != std::string_view::npos && nLineStart + 1 < headers.size()) {
    ++nLineStart;
    const std::size_t nLf = headers.find('\n', nLineStart);
    std::string_view line = headers.substr(
        nLineStart, nLf == std::string_view::npos ? std::string_view::npos : nLf - nLineStart);
    constexpr std::string_view kName = "content-length:";
    if (StartsWithNoCase(line, kName)) {
      line.remove_prefix(kName.size());
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      std::size_t nValue = 0;
      std::size_t nDigits = 0;
      for (; nDigits < line.size() && line[nDigits] >= '0' && line[nDigits] <= '9'; ++nDigits) {
        if (nValue > (ApiNet::kNoContentLength - 9) / 10) return ApiNet::kNoContentLength - 1;
        nValue = nValue * 10 + static_cast<std::size_t>(line[nDigits] - '0');
      }
      if (nDigits > 0) return nValue;
    }
    nLineStart = nLf;
  }
  return std::nullopt;
}

const char* SocketErrorText(SocketError error) {
  switch (error) {
    case SocketError::None:
      return "no error";
    case SocketError::WouldBlock:
      return "would block";
    case SocketError::Interrupted:
      return "interrupted";
    case SocketError::TryAgain:
      return "try again";
    case SocketError::TimedOut:
      return "timed out";
    case SocketError::Refused:
      return "connection refused";
    case SocketError::Reset:
      return "connection reset";
    case SocketError::Closed:
      return "socket closed";
    case SocketError::Other:
      break;
  }
  return "socket error";
}

}  // namespace

ApiNet::ApiNet(int nTimeoutMs)
    : m_pRecvBuffer(new char[kRecvBufferSize]),
      m_pSendBuffer(new char[kSendBufferSize]),
      m_nTimeoutMs(nTimeoutMs) {}

ApiNet::~ApiNet() = default;

int ApiNet::UploadFileToHttpSvr(const std::string& strHost, std::uint32_t nPort,
                                const std::string& strSha1, const std::string& strCheckKey,
                                const std::uint64_t& ullFileSize, const void* pData,
                                const std::uint32_t& nDataLength, const std::uint64_t& ullOffset,
                                std::uint64_t& ullNextOffset, int& nDone) {
  const int nSent =
      SendBlock(strHost, nPort, strSha1, strCheckKey, ullFileSize, pData, nDataLength, ullOffset);
  if (nSent != UPLOAD_BLOCK_OK) return nSent;
  return RecvBlockReply(ullNextOffset, nDone);
}

int ApiNet::SendBlock(const std::string& strHost, std::uint32_t nPort, const std::string& strSha1,
                      const std::string& strCheckKey, std::uint64_t ullFileSize, const void* pData,
                      std::uint32_t nDataLength, std::uint64_t ullOffset) {
  m_strHost = strHost;
  m_nPort = nPort;
  m_bReplyResult = false;

  // Only bytes that are the file's own may go out: a block that is empty, missing or reaches
  // past the file's end means the read came up short.
  if (nDataLength == 0 || pData == nullptr || nDataLength > kMaxBlockData ||
      ullOffset > ullFileSize || nDataLength > ullFileSize - ullOffset) {
    return UPLOAD_ERR_FILE_OPEN;
  }

  char transfer[kTransferHeaderSize] = {};
  PutBe32(transfer, kTransferMagic);
  PutBe32(transfer + 4, kBlockCommand);
  PutBe32(transfer + 8,
          static_cast<std::uint32_t>(Platform::CurrentThreadId() + Platform::CurrentProcessId()));
  PutBe32(transfer + 12, static_cast<std::uint32_t>(kBlockHeaderSize + nDataLength));

  char block[kBlockHeaderSize] = {};
  PutBe16(block, static_cast<std::uint16_t>(kCheckKeySize));
  // Fixed-width, zero-padded fields: no terminator.
  std::copy_n(strCheckKey.data(), std::min(strCheckKey.size(), kCheckKeySize), block + 2);
  PutBe16(block + 306, static_cast<std::uint16_t>(kSha1Size));
  std::copy_n(strSha1.data(), std::min(strSha1.size(), kSha1Size), block + 308);
  PutBe32(block + 328, static_cast<std::uint32_t>(ullFileSize));
  PutBe32(block + 332, static_cast<std::uint32_t>(ullOffset));
  PutBe32(block + 336, nDataLength);
  PutBe32(block + 340, static_cast<std::uint32_t>(ullFileSize >> 32));
  PutBe32(block + 344, static_cast<std::uint32_t>(ullOffset >> 32));

  char http[kHttpTextMax] = {};
  const int nHttp =
      std::snprintf(http, sizeof http, "POST /bzt_handler HTTP/1.1\r\nContent-Length: %d\r\n\r\n",
                    static_cast<int>(kTransferHeaderSize + kBlockHeaderSize + nDataLength));
  char* p = m_pSendBuffer.get();
  std::memcpy(p, http, static_cast<std::size_t>(nHttp));
  p += nHttp;
  std::memcpy(p, transfer, sizeof transfer);
  p += sizeof transfer;
  std::memcpy(p, block, sizeof block);
  p += sizeof block;
  std::memcpy(p, pData, nDataLength);
  p += nDataLength;

  if (!EnsureConnected()) return UPLOAD_ERR_CONNECT;

  if (SendAll(m_pSendBuffer.get(), static_cast<std::size_t>(p - m_pSendBuffer.get())) < 0) {
    CloseConnection();
    return UPLOAD_ERR_SEND;
  }
  ++m_nOwed;
  return UPLOAD_BLOCK_OK;
}

int ApiNet::RecvBlockReply(std::uint64_t& ullNextOffset, int& nDone) {
  m_bReplyResult = false;
  const std::int64_t llReply = IsConnected() ? _RecvReply() : -1;
  if (llReply <= 0) {
    CloseConnection();
    return UPLOAD_ERR_RECV;
  }
  if (m_nOwed > 0) --m_nOwed;

  std::uint32_t nLow = 0;
  std::uint32_t nHigh = 0;
  const int nParsed =
      ParseReply(m_pRecvBuffer.get(), static_cast<std::size_t>(llReply), nLow, nHigh, nDone);
  ullNextOffset = std::uint64_t{nHigh} << 32 | nLow;
  m_bReplyResult = true;
  if (m_nAhead > 0) {
    std::memmove(m_pRecvBuffer.get(), m_pRecvBuffer.get() + llReply, m_nAhead);
  }
  return nParsed == 200 ? UPLOAD_BLOCK_OK : nParsed;
}

void ApiNet::Abort() { m_socket.Shutdown(); }

bool ApiNet::IsAborted() const { return m_socket.IsShutdown(); }

int ApiNet::ParseReply(const char* pReply, std::size_t nLength, std::uint32_t& nNextLow,
                       std::uint32_t& nNextHigh, int& nDone) {
  if (pReply == nullptr || nLength == 0) return -1;
  const std::string_view reply(pReply, nLength);

  int nStatus = 0;
  const std::string_view firstLine = reply.substr(0, reply.find('\r'));
  const std::size_t nSpace = firstLine.find(' ');
  if (nSpace != std::string_view::npos) {
    // Read as a decimal number, the way the status has always been read: leading digits of the
    // three characters after the space.
    const std::string_view code = firstLine.substr(nSpace + 1, 3);
    for (char c : code) {
      if (c < '0' || c > '9') break;
      nStatus = nStatus * 10 + (c - '0');
    }
  }

  const std::size_t nBodyStart = BodyStart(reply);
  const std::string_view body =
      nBodyStart == std::string_view::npos ? reply : reply.substr(nBodyStart);
  int nResult = 0;
  if (!body.empty()) {
    nResult = static_cast<int>(BodyWord(body, 4));
    if (BodyWord(body, 12) != 0) {
      nNextLow = BodyWord(body, 17);
      nNextHigh = BodyWord(body, 21);
      // The flag byte is signed on the wire.
      nDone = static_cast<std::int8_t>(BodyByte(body, 16));  // NOLINT(bugprone-signed-char-misuse)
    }
  }
  return nStatus == 200 ? 200 : nResult;
}

std::size_t ApiNet::ReplyLength(const char* pData, std::size_t nLength) {
  const std::string_view reply(pData, nLength);
  const std::size_t nBodyStart = BodyStart(reply);
  if (nBodyStart == std::string_view::npos) return 0;
  const std::optional<std::size_t> nContent = ContentLength(reply.substr(0, nBodyStart));
  if (!nContent) return kNoContentLength;
  return *nContent > kNoContentLength - 1 - nBodyStart ? kNoContentLength - 1
                                                       : nBodyStart + *nContent;
}

bool ApiNet::ConnectServer(const std::string& strHost, std::uint32_t nPort, int nTimeoutMs) {
  if (!m_socket.Create()) return false;
  if (nTimeoutMs != 0) SetSocketTimeouts(m_socket, nTimeoutMs);
  SetSocketOptions(m_socket);  // a failure is only logged
  // Dotted notation only: a name would need the resolver, which may block without bound.
  const std::optional<std::uint32_t> address = Platform::ParseIPv4(strHost);
  if (!address || nPort > 0xFFFF ||
      !m_socket.Connect(*address, static_cast<std::uint16_t>(nPort),
                        nTimeoutMs != 0 ? nTimeoutMs : Platform::kInfinite)) {
    m_socket.Close();
    return false;
  }
  return true;
}

void ApiNet::SetSocketTimeouts(Platform::CSocket& socket, int nMs) {
  socket.SetSendTimeout(nMs);
  socket.SetRecvTimeout(nMs);
}

int ApiNet::SetSocketOptions(Platform::CSocket& socket) {
  // Linger 0: a close resets the connection at once instead of draining it.
  if (!socket.SetLinger(true, 0)) {
    if (IsDoLog()) {
      LogToFile(OLESTR("[error]**** err=%s, %s,%d ****\n"), SocketErrorText(socket.LastError()),
                "ApiNet", __LINE__);
    }
    return -1;
  }
  if (!socket.SetReuseAddress(true)) {
    if (IsDoLog()) {
      LogToFile(OLESTR("[error]****err=%s, %s,%d ****\n"), SocketErrorText(socket.LastError()),
                "ApiNet", __LINE__);
    }
    return -1;
  }
  // Each block ends in a short tail that Nagle would hold until the previous block is
  // acknowledged; with delayed acknowledgements that is a whole timer tick per block.
  if (!socket.SetNoDelay(true) && IsDoLog()) {
    LogToFile(OLESTR("[error]****err=%s, %s,%d ****\n"), SocketErrorText(socket.LastError()),
              "ApiNet", __LINE__);
  }
  return 0;
}

bool ApiNet::IsConnectionAlive() {
  if (!m_socket.IsOpen() || m_socket.IsShutdown()) return false;
  char c = 0;
  const int n = m_socket.PeekNonBlocking(&c, 1);
  if (n > 0) return true;
  if (n < 0) {
    const SocketError error = m_socket.LastError();
    if (error == SocketError::WouldBlock || error == SocketError::Interrupted) return true;
  }
  CloseConnection();
  return false;
}

bool ApiNet::EnsureConnected() {
  if (IsConnectionAlive()) return true;
  if (!ConnectServer(m_strHost, m_nPort, m_nTimeoutMs)) return false;
  SetSocketTimeouts(m_socket, m_nTimeoutMs);
  return true;
}

int ApiNet::SendAll(const char* pData, std::size_t nLength) {
  if (nLength == 0) return 0;
  std::size_t nSent = 0;
  while (nSent < nLength) {
    const std::size_t nLeft = nLength - nSent;
    const int n =
        m_socket.Send(pData + nSent, static_cast<int>(std::min<std::size_t>(nLeft, 1 << 30)));
    if (n > 0) {
      nSent += static_cast<std::size_t>(n);
      continue;
    }
    // A send time-out is final: the peer has not taken a byte for the whole time-out.
    const SocketError error = m_socket.LastError();
    if (n < 0 && (error == SocketError::Interrupted || error == SocketError::TryAgain)) continue;
    return -1;
  }
  return static_cast<int>(nLength);
}

std::int64_t ApiNet::_RecvReply() {
  // The reply may come in several pieces: read up to the end of its headers, then the body by
  // its Content-Length. Without one, the body ends with the fields it carries or at the peer's
  // close, and what has come when the time is up is taken as it is: the server need not close
  // the connection. All of it within one receive time-out and the receive buffer.
  char* const pBuffer = m_pRecvBuffer.get();
  const std::int64_t llDeadline = Platform::MonotonicMicros() + std::int64_t{m_nTimeoutMs} * 1000;
  std::size_t nHave = m_nAhead;
  m_nAhead = 0;
  std::size_t nTotal = nHave > 0 ? ReplyLength(pBuffer, nHave) : 0;  // 0: headers not complete
  bool bKeep = true;  // whether the connection can carry the next exchange
  bool bTimeoutChanged = false;
  auto bUnframed = [&] { return nTotal == kNoContentLength; };
  while (nHave < kRecvBufferSize && (nTotal == 0 || bUnframed() || nHave < nTotal)) {
    if (bUnframed() && HoldsReplyFields(std::string_view(pBuffer, nHave))) break;
    if (nHave > 0) {
      const std::int64_t llLeftMs = (llDeadline - Platform::MonotonicMicros()) / 1000;
      if (llLeftMs <= 0) {
        if (bUnframed()) break;
        return -1;
      }
      m_socket.SetRecvTimeout(static_cast<int>(llLeftMs));
      bTimeoutChanged = true;
    }
    std::size_t nAsk = kRecvBufferSize - nHave;
    if (nTotal != 0 && !bUnframed()) nAsk = std::min(nAsk, nTotal - nHave);
    const int n = m_socket.Recv(pBuffer + nHave, static_cast<int>(nAsk));
    if (n < 0) {
      if (bUnframed() && m_socket.LastError() == Platform::SocketError::TimedOut) break;
      return -1;
    }
    if (n == 0) {
      // The peer ended the stream: what came is the reply, unless it announced more.
      if (nHave == 0 || (nTotal != 0 && !bUnframed())) return -1;
      bKeep = false;
      break;
    }
    nHave += static_cast<std::size_t>(n);
    if (nTotal == 0) nTotal = ReplyLength(pBuffer, nHave);
  }
  if (bTimeoutChanged) m_socket.SetRecvTimeout(m_nTimeoutMs);
  // Without a length of its own the stream may be out of step; a reply cut at the buffer, or
  // more than the reply announced, leaves it out of step too.
  const bool bNextBegun = m_nOwed > 1 && nTotal != 0 && !bUnframed() && nHave > nTotal;
  if (nTotal == 0 || bUnframed() || (nHave != nTotal && !bNextBegun)) bKeep = false;
  const std::size_t nReply = nTotal != 0 && !bUnframed() ? std::min(nHave, nTotal) : nHave;
  if (!bKeep) {
    CloseConnection();
  } else if (bNextBegun) {
    m_nAhead = nHave - nTotal;
  }
  return static_cast<std::int64_t>(nReply);
}

void ApiNet::CloseConnection() {
  m_socket.Close();
  m_nOwed = 0;
  m_nAhead = 0;
}

}  // namespace TarvexUpload
