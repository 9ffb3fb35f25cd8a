// tvx_wan_bench: the pieces of bench/run-wan-bench.sh, Linux only (it runs as root there).
//
//   link --a NAME --b NAME --delay-ms D --loss PERCENT [--seed N]
//     Makes two TUN devices and moves every IP packet that one of them sends out of the other,
//     D milliseconds later, dropping each with the given chance: a packet-level delay and loss
//     between two network namespaces, where the kernel has no netem. Prints "ready" once both
//     devices exist, then runs until SIGINT or SIGTERM. Each direction holds at most 64 MiB in
//     flight; beyond that packets are dropped, as a router's full queue would.
//   serve --port P [--ack]
//     Takes one connection on P and reads it to its end. With --ack it answers each 512 KiB with
//     one byte: the receiver of a stream with one chunk in flight.
//   send --host ADDRESS --port P --bytes N [--stop-and-wait] [--cc NAME]
//     Sends N bytes in 512 KiB chunks (with --stop-and-wait each after the one byte that answers
//     the one before), TCP_NODELAY on, congestion control NAME on this socket alone, then waits
//     for the peer to close. Prints {"bytes":N,"seconds":S}.
//
// Benchmark scaffolding, not part of the product: it talks to the kernel directly.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kChunk = 0x80000;
constexpr std::size_t kMaxQueuedBytes = std::size_t{64} << 20;

volatile std::sig_atomic_t g_bStop = 0;
void OnSignal(int) { g_bStop = 1; }

std::int64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

// --name value pairs and --flag switches.
std::map<std::string, std::string> Options(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 2; i < argc; ++i) {
    std::string name = argv[i];
    if (name.rfind("--", 0) != 0) continue;
    name = name.substr(2);
    if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) {
      options[name] = argv[++i];
    } else {
      options[name] = "1";
    }
  }
  return options;
}

int OpenTun(const std::string& name) {
  const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name.c_str());
  if (ioctl(fd, TUNSETIFF, &ifr) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct SPacket {
  std::int64_t llDueUs;
  std::vector<std::uint8_t> bytes;
};

struct SDirection {
  int nFrom = -1;
  int nTo = -1;
  std::deque<SPacket> queue;
  std::size_t nQueued = 0;
  std::uint64_t ullDropped = 0;
};

int Link(const std::map<std::string, std::string>& options) {
  const std::string a = options.count("a") ? options.at("a") : "";
  const std::string b = options.count("b") ? options.at("b") : "";
  const std::int64_t llDelayUs =
      options.count("delay-ms") ? std::llround(std::atof(options.at("delay-ms").c_str()) * 1000)
                                : 0;
  const double dLoss = options.count("loss") ? std::atof(options.at("loss").c_str()) / 100 : 0;
  std::mt19937_64 random(
      options.count("seed") ? std::strtoull(options.at("seed").c_str(), nullptr, 10) : 1);
  std::bernoulli_distribution lost(dLoss);
  const int fdA = OpenTun(a);
  const int fdB = OpenTun(b);
  if (a.empty() || b.empty() || fdA < 0 || fdB < 0) {
    std::fprintf(stderr, "tvx_wan_bench link: cannot make the TUN devices: %s\n",
                 std::strerror(errno));
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("ready\n");
  std::fflush(stdout);
  SDirection ways[2];
  ways[0].nFrom = fdA;
  ways[0].nTo = fdB;
  ways[1].nFrom = fdB;
  ways[1].nTo = fdA;
  std::vector<std::uint8_t> buffer(65536);
  while (g_bStop == 0) {
    std::int64_t llNow = NowUs();
    std::int64_t llWaitUs = 100000;
    for (SDirection& way : ways) {
      if (!way.queue.empty()) {
        llWaitUs = std::min(llWaitUs, std::max<std::int64_t>(0, way.queue.front().llDueUs - llNow));
      }
    }
    pollfd fds[2] = {{fdA, POLLIN, 0}, {fdB, POLLIN, 0}};
    const timespec wait{static_cast<time_t>(llWaitUs / 1000000),
                        static_cast<long>(llWaitUs % 1000000 * 1000)};
    if (ppoll(fds, 2, &wait, nullptr) < 0 && errno != EINTR) break;
    llNow = NowUs();
    for (SDirection& way : ways) {
      for (;;) {
        const ssize_t n = read(way.nFrom, buffer.data(), buffer.size());
        if (n <= 0) break;
        if (lost(random) || way.nQueued + static_cast<std::size_t>(n) > kMaxQueuedBytes) {
          ++way.ullDropped;
          continue;
        }
        way.queue.push_back({llNow + llDelayUs, {buffer.begin(), buffer.begin() + n}});
        way.nQueued += static_cast<std::size_t>(n);
      }
      while (!way.queue.empty() && way.queue.front().llDueUs <= llNow) {
        const SPacket& packet = way.queue.front();
        // A full device queue drops the packet, as a link would.
        (void)!write(way.nTo, packet.bytes.data(), packet.bytes.size());
        way.nQueued -= packet.bytes.size();
        way.queue.pop_front();
      }
    }
  }
  close(fdA);
  close(fdB);
  return 0;
}

bool ReadAll(int fd, char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool SendAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t sent = send(fd, p, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

int Serve(const std::map<std::string, std::string>& options) {
  const int nPort = options.count("port") ? std::atoi(options.at("port").c_str()) : 0;
  const bool bAck = options.count("ack") != 0;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(nPort));
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
      listen(listener, 4) < 0) {
    std::fprintf(stderr, "tvx_wan_bench serve: cannot listen: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  const int peer = accept(listener, nullptr, nullptr);
  if (peer < 0) return 1;
  setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::vector<char> buffer(kChunk);
  for (;;) {
    if (bAck) {
      if (!ReadAll(peer, buffer.data(), kChunk)) break;
      if (!SendAll(peer, "k", 1)) break;
    } else if (recv(peer, buffer.data(), buffer.size(), 0) <= 0) {
      break;
    }
  }
  close(peer);
  close(listener);
  return 0;
}

int Send(const std::map<std::string, std::string>& options) {
  const std::string host = options.count("host") ? options.at("host") : "";
  const int nPort = options.count("port") ? std::atoi(options.at("port").c_str()) : 0;
  const std::uint64_t ullBytes =
      options.count("bytes") ? std::strtoull(options.at("bytes").c_str(), nullptr, 10) : 0;
  const bool bStopAndWait = options.count("stop-and-wait") != 0;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (options.count("cc") != 0) {
    const std::string& cc = options.at("cc");
    if (setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, cc.c_str(), static_cast<socklen_t>(cc.size())) <
        0) {
      std::fprintf(stderr, "tvx_wan_bench send: no congestion control %s\n", cc.c_str());
      return 1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(nPort));
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    std::fprintf(stderr, "tvx_wan_bench send: cannot connect: %s\n", std::strerror(errno));
    return 1;
  }
  std::vector<char> chunk(kChunk);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7 + i / 251);
  const std::int64_t llT0 = NowUs();
  for (std::uint64_t ullSent = 0; ullSent < ullBytes; ullSent += kChunk) {
    if (!SendAll(fd, chunk.data(), kChunk)) return 1;
    char c = 0;
    if (bStopAndWait && !ReadAll(fd, &c, 1)) return 1;
  }
  shutdown(fd, SHUT_WR);
  char c = 0;
  while (recv(fd, &c, 1, 0) > 0) {
  }
  const double dSeconds = static_cast<double>(NowUs() - llT0) / 1e6;
  close(fd);
  const std::uint64_t ullSent = (ullBytes + kChunk - 1) / kChunk * kChunk;
  std::printf("{\"bytes\":%llu,\"seconds\":%.6f}\n", static_cast<unsigned long long>(ullSent),
              dSeconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const std::map<std::string, std::string> options = Options(argc, argv);
  if (command == "link") return Link(options);
  if (command == "serve") return Serve(options);
  if (command == "send") return Send(options);
  std::fprintf(stderr, "usage: tvx_wan_bench link|serve|send [options] (see the source)\n");
  return 2;
}
