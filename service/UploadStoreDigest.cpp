#include "service/UploadStoreDigest.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "platform/File.h"

namespace TarvexService {

namespace {

constexpr std::size_t kReadChunk = std::size_t{256} * 1024;
// An upload that pauses this long gives its digest threads back; the next block restarts them.
constexpr auto kIdleExit = std::chrono::seconds(5);

}  // namespace

CPrefixDigest::CPrefixDigest(Platform::WString path, std::uint64_t size)
    : m_strPath(std::move(path)), m_llSize(size) {}

CPrefixDigest::~CPrefixDigest() {
  m_bStop.store(true);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cond.notify_all();
  }
  m_md5Lane.thread.Join(Platform::kInfinite);
  m_sha1Lane.thread.Join(Platform::kInfinite);
}

void CPrefixDigest::Advance(std::uint64_t end) {
  CLane* toStart[2] = {};
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    end = std::min(end, m_llSize);
    if (end <= m_llAvailable) return;
    m_llAvailable = end;
    m_cond.notify_all();
    int n = 0;
    for (CLane* pLane : {&m_md5Lane, &m_sha1Lane}) {
      if (!pLane->bRunning && !_Settled(*pLane)) toStart[n++] = pLane;
    }
  }
  for (CLane* pLane : toStart) {
    if (pLane != nullptr) _Start(*pLane);  // a lane that cannot start is left to Finish
  }
}

std::uint64_t CPrefixDigest::Covered() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_llAvailable;
}

void CPrefixDigest::_Start(CLane& lane) {
  lane.thread.Join(Platform::kInfinite);  // a thread that left for want of work
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    lane.bRunning = true;
  }
  if (!lane.thread.Start([this, &lane] { _Run(lane, true); })) {
    std::lock_guard<std::mutex> lock(m_mutex);
    lane.bRunning = false;
  }
}

void CPrefixDigest::_Run(CLane& lane, bool bIdleExit) {
  Platform::CFile file;
  std::vector<char> chunk(kReadChunk);
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!_Settled(lane) && !m_bStop.load()) {
    if (m_llAvailable <= lane.llDone) {
      if (!bIdleExit || !m_cond.wait_for(lock, kIdleExit, [&] {
            return m_bStop.load() || m_llAvailable > lane.llDone;
          })) {
        break;
      }
      continue;
    }
    std::uint64_t llAt = lane.llDone;
    const std::uint64_t llTo = m_llAvailable;
    lock.unlock();
    bool bOk = (file.IsOpen() || file.Open(m_strPath, Platform::FileMode::Read)) &&
               file.Seek(static_cast<std::int64_t>(llAt), Platform::SeekOrigin::Begin) ==
                   static_cast<std::int64_t>(llAt);
    while (bOk && llAt < llTo && !m_bStop.load()) {
      const std::size_t nAsk =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), llTo - llAt));
      const std::int64_t n = file.Read(chunk.data(), nAsk);
      if (n <= 0) {
        bOk = false;
        break;
      }
      if (lane.bMd5) {
        lane.md5.Update(chunk.data(), static_cast<std::size_t>(n));
      } else {
        lane.sha1.Update(chunk.data(), static_cast<std::size_t>(n));
      }
      llAt += static_cast<std::uint64_t>(n);
    }
    std::string hex;
    if (bOk && llAt == m_llSize) hex = lane.bMd5 ? lane.md5.HexDigest() : lane.sha1.HexDigest();
    lock.lock();
    lane.llDone = llAt;
    lane.bFailed = !bOk;
    lane.hex = std::move(hex);
    m_cond.notify_all();
  }
  lane.bRunning = false;
  m_cond.notify_all();
}

std::optional<FileDigests> CPrefixDigest::Finish() {
  Advance(m_llSize);
  for (CLane* pLane : {&m_md5Lane, &m_sha1Lane}) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (pLane->bRunning || !pLane->bFailed) continue;
    }
    // A read that failed on the way gets one more chance, over the whole file.
    pLane->thread.Join(Platform::kInfinite);
    pLane->md5.Init();
    pLane->sha1.Init();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      pLane->bFailed = false;
      pLane->llDone = 0;
    }
    _Start(*pLane);
  }
  for (CLane* pLane : {&m_md5Lane, &m_sha1Lane}) {
    bool bInline = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      bInline = !pLane->bRunning && !_Settled(*pLane);
    }
    if (bInline) {
      pLane->thread.Join(Platform::kInfinite);
      _Run(*pLane, false);  // no thread could be had: digest here
    }
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  m_cond.wait(lock, [this] {
    return m_bStop.load() || (!m_md5Lane.bRunning && !m_sha1Lane.bRunning && _Settled(m_md5Lane) &&
                              _Settled(m_sha1Lane));
  });
  if (m_md5Lane.bFailed || m_sha1Lane.bFailed || m_md5Lane.llDone != m_llSize ||
      m_sha1Lane.llDone != m_llSize) {
    return std::nullopt;
  }
  return FileDigests{m_md5Lane.hex, m_sha1Lane.hex};
}

}  // namespace TarvexService
