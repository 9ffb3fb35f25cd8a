// The client side of the upload server's block protocol: one HTTP-framed binary request per
// file block over a TCP connection that is kept open between blocks while it is usable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Socket.h"
#include "upload/UploadErrors.h"

namespace TarvexUpload {

// One transfer's client. Owned and used by one transfer thread; only Abort may be called from
// another thread. Not copyable.
class ApiNet {
 public:
  static constexpr std::size_t kRecvBufferSize = 0x100000;   // one reply
  static constexpr std::size_t kSendBufferSize = 0x1000000;  // one whole request
  static constexpr std::size_t kHttpTextMax = 1024;          // room for the HTTP text
  static constexpr std::size_t kTransferHeaderSize = 16;
  static constexpr std::size_t kBlockHeaderSize = 348;
  static constexpr std::size_t kCheckKeySize = 304;
  static constexpr std::size_t kSha1Size = 20;
  // The largest block the send buffer holds after the HTTP text and both headers.
  static constexpr std::size_t kMaxBlockData =
      kSendBufferSize - kHttpTextMax - kTransferHeaderSize - kBlockHeaderSize;
  static constexpr std::uint32_t kTransferMagic = 0xABCD9876;
  static constexpr std::uint32_t kBlockCommand = 1007;
  static constexpr int kTimeoutMs = 30000;  // connect, each send and each receive

  // nTimeoutMs bounds the connect, each send and the whole reply (tests shorten it).
  explicit ApiNet(int nTimeoutMs = kTimeoutMs);
  ~ApiNet();
  ApiNet(const ApiNet&) = delete;
  ApiNet& operator=(const ApiNet&) = delete;

  // Sends one block of a file and reads the server's reply.
  //   strHost: the server's dotted IPv4 address (no name resolution); nPort: its port.
  //   strSha1: the file's 20 raw SHA-1 bytes; strCheckKey: the 304 check-key bytes (shorter
  //   strings are zero-padded, longer ones cut).
  //   pData/nDataLength: the block's bytes, as read from the file at ullOffset.
  // Returns UPLOAD_BLOCK_OK (HTTP status 200), UPLOAD_ERR_CONNECT, UPLOAD_ERR_SEND or
  // UPLOAD_ERR_RECV (the connection is closed then), UPLOAD_ERR_FILE_OPEN when the block cannot
  // be what the file holds (no data, data beyond the file's end, or more than kMaxBlockData;
  // nothing is sent), or else the reply's result code (0 when the reply has no body).
  // ullNextOffset is written whenever a reply was parsed (0 when it names none); nDone only when
  // the reply carries it. Neither is written when the call fails before a reply.
  int UploadFileToHttpSvr(const std::string& strHost, std::uint32_t nPort,
                          const std::string& strSha1, const std::string& strCheckKey,
                          const std::uint64_t& ullFileSize, const void* pData,
                          const std::uint32_t& nDataLength, const std::uint64_t& ullOffset,
                          std::uint64_t& ullNextOffset, int& nDone);

  // The two halves of UploadFileToHttpSvr, for a caller that keeps several blocks in flight on
  // the connection: SendBlock sends one request (the arguments as above) and returns
  // UPLOAD_BLOCK_OK, UPLOAD_ERR_FILE_OPEN, UPLOAD_ERR_CONNECT or UPLOAD_ERR_SEND; RecvBlockReply
  // reads the reply to the oldest request not yet answered, with the results as above. A
  // connection that is closed (by a failure, or after a reply that leaves it out of step) takes
  // the requests still unanswered with it.
  int SendBlock(const std::string& strHost, std::uint32_t nPort, const std::string& strSha1,
                const std::string& strCheckKey, std::uint64_t ullFileSize, const void* pData,
                std::uint32_t nDataLength, std::uint64_t ullOffset);
  int RecvBlockReply(std::uint64_t& ullNextOffset, int& nDone);
  // Whether a connection is open, so that requests sent on it may still be answered.
  bool IsConnected() const { return m_socket.IsOpen() && !m_socket.IsShutdown(); }
  // Closes the connection; requests in flight on it go unanswered.
  void Disconnect() { CloseConnection(); }

  // Whether the last result came from the server's reply (UPLOAD_BLOCK_OK or the reply's
  // result code) rather than from the client itself.
  bool LastResultIsReply() const { return m_bReplyResult; }
  // Whether the open connection sends each write at once (no coalescing); false without one.
  bool SendsWithoutDelay() const { return m_socket.GetNoDelay(); }

  // Wakes a send, receive or connect blocked in UploadFileToHttpSvr and makes every later call
  // fail at once (UPLOAD_ERR_CONNECT, UPLOAD_ERR_SEND or UPLOAD_ERR_RECV). Any thread, any time
  // while the object lives; there is no undo.
  void Abort();
  bool IsAborted() const;

  // Parses one reply (status line, headers, empty line, binary body) of nLength bytes.
  // Returns -1 without a reply, 200 for HTTP status 200, else the body's result code (0 with
  // no body). nNextLow/nNextHigh/nDone are written only when the body carries them.
  static int ParseReply(const char* pReply, std::size_t nLength, std::uint32_t& nNextLow,
                        std::uint32_t& nNextHigh, int& nDone);

  // The length of the complete reply at the start of pData (nLength bytes so far): the header
  // block up to the empty line plus Content-Length body bytes. 0 while the header block is not
  // complete; kNoContentLength when the headers end but name no length (the body then ends
  // with the fields it carries, at the peer's close, or at the deadline).
  static constexpr std::size_t kNoContentLength = static_cast<std::size_t>(-1);
  static std::size_t ReplyLength(const char* pData, std::size_t nLength);

  // The HTTP port the client names before its first call.
  std::uint32_t Port() const { return m_nPort; }
  const std::string& Host() const { return m_strHost; }

 private:
  bool ConnectServer(const std::string& strHost, std::uint32_t nPort, int nTimeoutMs);
  static void SetSocketTimeouts(Platform::CSocket& socket, int nMs);
  static int SetSocketOptions(Platform::CSocket& socket);
  bool IsConnectionAlive();
  bool EnsureConnected();
  int SendAll(const char* pData, std::size_t nLength);
  // Reads one whole reply into the receive buffer; its length, or -1 (nothing, failure, time-out
  // before the headers ended or short of the announced length). A reply without a length closes
  // the connection after it. Bytes past the reply are kept as the next one's only while further
  // requests await their replies; otherwise they put the stream out of step.
  std::int64_t _RecvReply();
  void CloseConnection();

  std::unique_ptr<char[]> m_pRecvBuffer;
  std::unique_ptr<char[]> m_pSendBuffer;
  std::string m_strHost;
  std::uint32_t m_nPort = 80;
  Platform::CSocket m_socket;
  const int m_nTimeoutMs;
  bool m_bReplyResult = false;
  std::size_t m_nOwed = 0;   // requests sent on the connection and not yet answered
  std::size_t m_nAhead = 0;  // bytes of the next reply, received with the one before
};

}  // namespace TarvexUpload
