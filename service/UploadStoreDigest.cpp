#include "service/UploadStoreDigest.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace TarvexService {

namespace {

constexpr std::size_t kReadChunk = std::size_t{256} * 1024;
// What a pool thread digests of one lane before the next upload's turn.
constexpr std::uint64_t kSliceBytes = std::uint64_t{8} * 1024 * 1024;

}  // namespace

CPrefixDigest::CPrefixDigest(CDigestPool& pool, Platform::WString path, std::uint64_t size)
    : m_pool(pool), m_strPath(std::move(path)), m_llSize(size) {}

CPrefixDigest::~CPrefixDigest() {
  m_bStop.store(true);
  m_pool.Withdraw(m_md5Lane);
  m_pool.Withdraw(m_sha1Lane);
}

void CPrefixDigest::Advance(std::uint64_t end) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    end = std::min(end, m_llSize);
    if (end <= m_llAvailable) return;
    m_llAvailable = end;
  }
  // A lane that is done or failed finds nothing to do and gives its turn back at once.
  m_pool.Post(m_md5Lane);
  m_pool.Post(m_sha1Lane);
}

std::uint64_t CPrefixDigest::Covered() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_llAvailable;
}

bool CPrefixDigest::_Slice(CLane& lane, bool bWhole) {
  std::uint64_t llTo = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    llTo = m_llAvailable;
  }
  if (!bWhole) llTo = std::min(llTo, lane.llDone + kSliceBytes);
  if (lane.bFailed || lane.llDone >= llTo || m_bStop.load()) {
    lane.file.Close();
    return false;
  }
  bool bOk = (lane.file.IsOpen() || lane.file.Open(m_strPath, Platform::FileMode::Read)) &&
             lane.file.Seek(static_cast<std::int64_t>(lane.llDone), Platform::SeekOrigin::Begin) ==
                 static_cast<std::int64_t>(lane.llDone);
  thread_local std::vector<char> chunk(kReadChunk);
  while (bOk && lane.llDone < llTo && !m_bStop.load()) {
    const std::size_t nAsk =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), llTo - lane.llDone));
    const std::int64_t n = lane.file.Read(chunk.data(), nAsk);
    if (n <= 0) {
      bOk = false;
      break;
    }
    if (lane.bMd5) {
      lane.md5.Update(chunk.data(), static_cast<std::size_t>(n));
    } else {
      lane.sha1.Update(chunk.data(), static_cast<std::size_t>(n));
    }
    lane.llDone += static_cast<std::uint64_t>(n);
  }
  lane.bFailed = !bOk;
  if (bOk && lane.llDone == m_llSize) {
    lane.hex = lane.bMd5 ? lane.md5.HexDigest() : lane.sha1.HexDigest();
  }
  bool bMore = false;
  if (bOk && lane.llDone < m_llSize) {
    std::lock_guard<std::mutex> lock(m_mutex);
    bMore = m_llAvailable > lane.llDone;
  }
  // An upload that waits for its next block holds no descriptor.
  if (!bMore) lane.file.Close();
  return bMore && !m_bStop.load();
}

std::optional<FileDigests> CPrefixDigest::Finish() {
  Advance(m_llSize);
  // While this thread digests one lane, a pool thread may still be at the other.
  for (CLane* pLane : {&m_md5Lane, &m_sha1Lane}) {
    m_pool.Withdraw(*pLane);
    if (pLane->bFailed) {
      // A read that failed on the way gets one more chance, over the whole file.
      pLane->md5.Init();
      pLane->sha1.Init();
      pLane->llDone = 0;
      pLane->bFailed = false;
    }
    _Slice(*pLane, true);
  }
  for (const CLane* pLane : {&m_md5Lane, &m_sha1Lane}) {
    if (pLane->bFailed || pLane->llDone != m_llSize) return std::nullopt;
  }
  return FileDigests{m_md5Lane.hex, m_sha1Lane.hex};
}

}  // namespace TarvexService
