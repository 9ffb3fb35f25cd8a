// The upload server's block reply, parsed directly and read off a loopback connection.
//
// Input: one control byte, then the reply bytes. Every reply goes through ApiNet::ParseReply and
// ApiNet::ReplyLength, checked against a plain reading of the wire format. With control bit 0
// set, a loopback peer also answers one UploadFileToHttpSvr exchange with the bytes (bits 0 to 2
// all set pad them with zeros past the receive buffer); the exchange must return what parsing the
// bytes the reader may take gives, and the reader must stay inside its buffer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz/FuzzCheck.h"
#include "platform/Socket.h"
#include "upload/ApiNet.h"
#include "upload/UploadErrors.h"

namespace {

using FuzzCheck::Check;

using TarvexUpload::ApiNet;

constexpr int kPeerWaitMs = 8000;  // below the fuzzer's -timeout; met only when something hangs

// The reference reading of a reply.
struct SReference {
  bool bStatus200 = false;
  std::size_t nBodyStart = std::string_view::npos;  // after the lone "\r" line, if any
  int nResult = 0;
  bool bCarriesOffset = false;
  std::uint32_t nLow = 0;
  std::uint32_t nHigh = 0;
  int nDone = 0;
};

std::uint32_t Word(std::string_view body, std::size_t nPos) {
  std::uint32_t n = 0;
  for (std::size_t i = nPos; i < nPos + 4; ++i) {
    n = n << 8 | (i < body.size() ? static_cast<unsigned char>(body[i]) : 0u);
  }
  return n;
}

SReference Reference(std::string_view reply) {
  SReference ref;
  const std::string_view firstLine = reply.substr(0, reply.find('\r'));
  const std::size_t nSpace = firstLine.find(' ');
  ref.bStatus200 = nSpace != std::string_view::npos && firstLine.substr(nSpace + 1, 3) == "200";

  std::size_t nLineStart = 0;
  while (nLineStart < reply.size()) {
    const std::size_t nLf = reply.find('\n', nLineStart);
    if (nLf == std::string_view::npos) break;
    if (reply.substr(nLineStart, nLf - nLineStart) == "\r") {
      ref.nBodyStart = nLf + 1;
      break;
    }
    nLineStart = nLf + 1;
  }
  const std::string_view body =
      ref.nBodyStart == std::string_view::npos ? reply : reply.substr(ref.nBodyStart);
  if (!body.empty()) {
    ref.nResult = static_cast<int>(Word(body, 4));
    if (Word(body, 12) != 0) {
      ref.bCarriesOffset = true;
      ref.nLow = Word(body, 17);
      ref.nHigh = Word(body, 21);
      ref.nDone = static_cast<std::int8_t>(body.size() > 16 ? body[16] : 0);
    }
  }
  return ref;
}

void CheckParse(std::string_view reply) {
  constexpr std::uint32_t kUntouched = 0xA5A5A5A5;
  constexpr int kUntouchedDone = 77;
  std::uint32_t nLow = kUntouched;
  std::uint32_t nHigh = kUntouched;
  int nDone = kUntouchedDone;
  const int nParsed = ApiNet::ParseReply(reply.data(), reply.size(), nLow, nHigh, nDone);
  if (reply.empty()) {
    Check(nParsed == -1, "no reply parses as -1");
    return;
  }
  const SReference ref = Reference(reply);
  Check(nParsed == (ref.bStatus200 ? 200 : ref.nResult), "parse result");
  if (ref.bCarriesOffset) {
    Check(nLow == ref.nLow && nHigh == ref.nHigh && nDone == ref.nDone, "offset and done flag");
  } else {
    Check(nLow == kUntouched && nHigh == kUntouched && nDone == kUntouchedDone,
          "outputs left alone");
  }

  const std::size_t nLength = ApiNet::ReplyLength(reply.data(), reply.size());
  if (ref.nBodyStart == std::string_view::npos) {
    Check(nLength == 0, "incomplete headers give length 0");
  } else {
    Check(nLength != 0, "complete headers give a length");
    Check(nLength == ApiNet::kNoContentLength || nLength >= ref.nBodyStart,
          "length covers the headers");
  }
}

// Answers block requests with the reply it is given. A reply that names its own length is sent
// up to that length and the connection then serves the next request, as a server that keeps
// connections does; any other reply is sent whole and the connection closed after it.
class CReplyPeer {
 public:
  CReplyPeer() {
    Platform::SocketsStartup();
    m_bListening = m_listener.Bind(Platform::kLoopbackAddress, 0) && m_listener.Listen();
    if (m_bListening) m_thread = std::thread([this] { _Serve(); });
  }
  // Lives until the process ends; the thread is let go with it.
  ~CReplyPeer() = delete;

  bool IsListening() const { return m_bListening; }
  std::uint16_t Port() const { return m_listener.LocalPort(); }

  // The reply to the next request; taken when the request has arrived.
  void SetReply(std::string strReply, bool bKeepOpen) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_strReply = std::move(strReply);
    m_bKeepOpen = bKeepOpen;
  }

 private:
  void _Serve() {
    for (;;) {
      Platform::CSocket peer = m_listener.Accept(-1);
      if (!peer.IsOpen()) continue;
      peer.SetRecvTimeout(kPeerWaitMs);
      peer.SetSendTimeout(kPeerWaitMs);
      while (_ReadRequest(peer)) {
        std::string strReply;
        bool bKeepOpen = false;
        {
          std::lock_guard<std::mutex> guard(m_lock);
          strReply = m_strReply;
          bKeepOpen = m_bKeepOpen;
        }
        if (!peer.SendAll(strReply.data(), strReply.size()) || !bKeepOpen) break;
      }
      peer.Close();
    }
  }

  // Reads one request's headers and as many bytes as its Content-Length names.
  static bool _ReadRequest(Platform::CSocket& peer) {
    std::string strData;
    char buffer[4096];
    std::size_t nHeaderEnd = std::string::npos;
    while ((nHeaderEnd = strData.find("\r\n\r\n")) == std::string::npos) {
      const int n = peer.Recv(buffer, sizeof buffer);
      if (n <= 0) return false;
      strData.append(buffer, static_cast<std::size_t>(n));
    }
    constexpr std::string_view kLength = "Content-Length: ";
    const std::size_t nAt = strData.find(kLength);
    if (nAt == std::string::npos || nAt > nHeaderEnd) return false;
    const std::size_t nBody = std::strtoul(strData.c_str() + nAt + kLength.size(), nullptr, 10);
    while (strData.size() < nHeaderEnd + 4 + nBody) {
      const int n = peer.Recv(buffer, sizeof buffer);
      if (n <= 0) return false;
      strData.append(buffer, static_cast<std::size_t>(n));
    }
    // Exactly one request at a time: the client sends the next only after this reply.
    return strData.size() == nHeaderEnd + 4 + nBody;
  }

  Platform::CSocket m_listener;
  bool m_bListening = false;
  std::mutex m_lock;
  std::string m_strReply;
  bool m_bKeepOpen = false;
  std::thread m_thread;
};

void CheckExchange(std::string strReply) {
  static CReplyPeer* const pPeer = new CReplyPeer();
  // One client for the whole run: its buffers are large, and a kept connection carries the next
  // exchange as it would in a transfer.
  static ApiNet* const pClient = new ApiNet();
  Check(pPeer->IsListening(), "loopback peer listens");

  // What the reader may take: a reply with a length of its own ends there, any other ends at
  // the close; neither past the receive buffer.
  const std::size_t nLength = ApiNet::ReplyLength(strReply.data(), strReply.size());
  const bool bDelimited = nLength != 0 && nLength != ApiNet::kNoContentLength;
  const bool bKeepOpen = bDelimited && nLength <= strReply.size();
  if (bKeepOpen) strReply.resize(nLength);
  const std::size_t nSent = strReply.size();
  std::size_t nTaken = std::min(nSent, ApiNet::kRecvBufferSize);
  if (bDelimited) nTaken = std::min(nTaken, nLength);
  const bool bCutShort =
      nSent == 0 || (bDelimited && nLength > nSent && nSent < ApiNet::kRecvBufferSize);

  int nWant = TarvexUpload::UPLOAD_ERR_RECV;
  std::uint32_t nLow = 0;
  std::uint32_t nHigh = 0;
  constexpr int kUntouchedDone = 77;
  int nWantDone = kUntouchedDone;
  if (!bCutShort) {
    const int nParsed = ApiNet::ParseReply(strReply.data(), nTaken, nLow, nHigh, nWantDone);
    nWant = nParsed == 200 ? TarvexUpload::UPLOAD_BLOCK_OK : nParsed;
  }

  pPeer->SetReply(std::move(strReply), bKeepOpen);
  std::uint64_t ullNext = ~std::uint64_t{0};
  int nDone = kUntouchedDone;
  const std::string strSha1(ApiNet::kSha1Size, '\x5A');
  const std::string strCheckKey(ApiNet::kCheckKeySize, '\x3C');
  const std::uint64_t ullFileSize = 1;
  const std::uint32_t nDataLength = 1;
  const std::uint64_t ullOffset = 0;
  const int nGot =
      pClient->UploadFileToHttpSvr("127.0.0.1", pPeer->Port(), strSha1, strCheckKey, ullFileSize,
                                   "x", nDataLength, ullOffset, ullNext, nDone);
  Check(nGot == nWant, "exchange result");
  if (!bCutShort) {
    Check(ullNext == (std::uint64_t{nHigh} << 32 | nLow), "next offset");
    Check(nDone == nWantDone, "done flag");
  } else {
    Check(ullNext == ~std::uint64_t{0} && nDone == kUntouchedDone, "no reply, no outputs");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  std::string strReply(reinterpret_cast<const char*>(data + 1), size - 1);
  CheckParse(strReply);
  if ((control & 0x01) != 0) {
    if ((control & 0x07) == 0x07 && strReply.size() < ApiNet::kRecvBufferSize) {
      strReply.resize(ApiNet::kRecvBufferSize + 4096, '\0');
    }
    CheckExchange(std::move(strReply));
  }
  return 0;
}
