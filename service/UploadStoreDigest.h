// The MD5 and SHA-1 of a part file, computed while the file grows from its start on, so that
// only the tail is left to digest when its last block arrives.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ComTypes.h"
#include "platform/Thread.h"
#include "upload/Md5.h"
#include "upload/Sha1.h"

namespace TarvexService {

struct FileDigests {
  std::string md5;  // lowercase hex
  std::string sha1;
};

// Each digest runs on a thread of its own and reads back from the file what the owner says it
// holds, so both digests cover exactly the bytes on disk. A thread with nothing to do ends after
// a while and is started again by the next Advance. One owner thread calls Advance and Finish.
class CPrefixDigest {
 public:
  CPrefixDigest(Platform::WString path, std::uint64_t size);
  // Stops and joins both threads.
  ~CPrefixDigest();
  CPrefixDigest(const CPrefixDigest&) = delete;
  CPrefixDigest& operator=(const CPrefixDigest&) = delete;

  // The file holds its bytes [0, end) now and they stay as they are; an end below an earlier
  // one is ignored.
  void Advance(std::uint64_t end);
  // Where the bytes handed to the digests end: a write below it changes what they may have read.
  std::uint64_t Covered() const;
  // Advances to the whole file and waits until both digests are done. Nothing when the file
  // could not be read to its declared size.
  std::optional<FileDigests> Finish();

 private:
  struct CLane {
    explicit CLane(bool bIsMd5) : bMd5(bIsMd5) {}
    const bool bMd5;
    TarvexUpload::CMd5 md5;
    TarvexUpload::CSha1 sha1;
    Platform::CNativeThread thread;
    bool bRunning = false;  // the thread is in _Run; guarded by m_mutex
    bool bFailed = false;
    std::uint64_t llDone = 0;  // bytes digested
    std::string hex;           // set once llDone reaches the size
  };

  void _Start(CLane& lane);
  // Digests what is handed out until the file is done, a read fails or the stop comes; with
  // |bIdleExit| it also leaves when nothing new comes for a while.
  void _Run(CLane& lane, bool bIdleExit);
  bool _Settled(const CLane& lane) const { return lane.bFailed || lane.llDone == m_llSize; }

  const Platform::WString m_strPath;
  const std::uint64_t m_llSize;
  mutable std::mutex m_mutex;  // guards the lanes' state flags and m_llAvailable
  std::condition_variable m_cond;
  std::uint64_t m_llAvailable = 0;
  std::atomic<bool> m_bStop{false};
  CLane m_md5Lane{true};
  CLane m_sha1Lane{false};
};

}  // namespace TarvexService
