// tvx_raw_stream SOURCE TARGET: streams SOURCE over a loopback TCP connection into the new file
// TARGET within this process, the way the upload path moves a file but with nothing on top: the
// physical limit the transfer phase is measured against. Prints one JSON line with the bytes,
// the seconds from connecting to the last byte written, and the CPU seconds of that stretch.
// With --stop-and-wait the receiver answers each chunk with one byte once it has written it, and
// the sender reads and sends the next chunk only then: one block in flight, as the block
// protocol has it, with nothing else on top.
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/ProcessStats.h"
#include "platform/Socket.h"
#include "platform/Text.h"

namespace {

constexpr std::size_t kChunk = 0x80000;  // the engine's block size

bool Receive(Platform::CSocket& listener, const std::string& strTarget, bool bAck,
             std::int64_t* pllBytes) {
  Platform::CSocket peer = listener.Accept(10000);
  if (!peer.IsOpen()) return false;
  Platform::CFile file;
  if (!file.Open(Platform::Utf8ToUtf16(strTarget), Platform::FileMode::CreateTruncate)) {
    return false;
  }
  auto pBuffer = std::make_unique<char[]>(kChunk);
  std::size_t nInChunk = 0;
  for (;;) {
    const int n = peer.Recv(pBuffer.get(), static_cast<int>(kChunk - (bAck ? nInChunk : 0)));
    if (n < 0) return false;
    if (n == 0) return !bAck || nInChunk == 0;
    if (file.Write(pBuffer.get(), static_cast<std::size_t>(n)) != n) return false;
    *pllBytes += n;
    nInChunk += static_cast<std::size_t>(n);
    if (bAck && nInChunk == kChunk) {
      nInChunk = 0;
      if (!peer.SendAll("a", 1)) return false;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool bAck = argc == 4 && std::string(argv[3]) == "--stop-and-wait";
  if (argc != 3 && !bAck) {
    std::fprintf(stderr, "usage: tvx_raw_stream SOURCE TARGET [--stop-and-wait]\n");
    return 2;
  }
  Platform::CSocketsScope sockets;
  Platform::CFile source;
  if (!source.Open(Platform::Utf8ToUtf16(argv[1]), Platform::FileMode::Read)) {
    std::fprintf(stderr, "tvx_raw_stream: cannot read %s\n", argv[1]);
    return 1;
  }
  Platform::CSocket listener;
  if (!listener.Bind(Platform::kLoopbackAddress, 0) || !listener.Listen(1)) {
    std::fprintf(stderr, "tvx_raw_stream: cannot listen on loopback\n");
    return 1;
  }
  std::int64_t llReceived = 0;
  bool bReceived = false;
  const std::string strTarget = argv[2];

  const std::int64_t llCpu0 = Platform::ProcessCpuMicros();
  const std::int64_t llT0 = Platform::MonotonicMicros();
  std::thread receiver([&] { bReceived = Receive(listener, strTarget, bAck, &llReceived); });
  Platform::CSocket sender;
  bool bSent = sender.Connect(Platform::kLoopbackAddress, listener.LocalPort(), 10000);
  auto pBuffer = std::make_unique<char[]>(kChunk);
  while (bSent) {
    const std::int64_t n = source.Read(pBuffer.get(), kChunk);
    if (n < 0) bSent = false;
    if (n <= 0) break;
    bSent = sender.SendAll(pBuffer.get(), static_cast<std::size_t>(n));
    // The last chunk, shorter than the others, needs no answer: the close ends it.
    char ack = 0;
    if (bSent && bAck && n == static_cast<std::int64_t>(kChunk)) bSent = sender.Recv(&ack, 1) == 1;
  }
  sender.Close();
  receiver.join();
  const std::int64_t llT1 = Platform::MonotonicMicros();
  const std::int64_t llCpu1 = Platform::ProcessCpuMicros();
  if (!bSent || !bReceived || llReceived != source.Size()) {
    std::fprintf(stderr, "tvx_raw_stream: the stream broke off\n");
    return 1;
  }
  const double dSeconds = static_cast<double>(llT1 - llT0) / 1e6;
  std::printf("{\"bytes\":%lld,\"seconds\":%.6f,\"cpu\":%.6f,\"bytes_per_second\":%.0f}\n",
              static_cast<long long>(llReceived), dSeconds,
              static_cast<double>(llCpu1 - llCpu0) / 1e6,
              static_cast<double>(llReceived) / dSeconds);
  return 0;
}
