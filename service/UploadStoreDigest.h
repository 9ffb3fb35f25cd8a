// The MD5 and SHA-1 of a part file, computed while the file grows from its start on, so that
// only the tail is left to digest when its last block arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "digest/Md5.h"
#include "digest/Sha1.h"
#include "platform/ComTypes.h"
#include "platform/File.h"
#include "service/DigestPool.h"

namespace TarvexService {

// The threads of a store's digest pool.
constexpr int kDigestThreads = 4;

struct FileDigests {
  std::string md5;  // lowercase hex
  std::string sha1;
};

// Each digest reads back from the file what the owner says it holds, on the threads of a pool,
// so both digests cover exactly the bytes on disk. One owner thread calls Advance and Finish.
class CPrefixDigest {
 public:
  // |pool| must outlive the digest.
  CPrefixDigest(CDigestPool& pool, Platform::WString path, std::uint64_t size);
  // Takes both digests out of the pool, cutting a running slice short.
  ~CPrefixDigest();
  CPrefixDigest(const CPrefixDigest&) = delete;
  CPrefixDigest& operator=(const CPrefixDigest&) = delete;

  // The file holds its bytes [0, end) now and they stay as they are; an end below an earlier
  // one is ignored.
  void Advance(std::uint64_t end);
  // Where the bytes handed to the digests end: a write below it changes what they may have read.
  std::uint64_t Covered() const;
  // Advances to the whole file and digests what is left, on the calling thread as far as the
  // pool has not. Nothing when the file could not be read to its declared size.
  std::optional<FileDigests> Finish();

 private:
  // One digest. Its fields belong to whoever runs it: a pool thread, or the owner once it has
  // withdrawn it.
  struct CLane : CDigestPool::CJob {
    CLane(CPrefixDigest& digest, bool bIsMd5) : owner(digest), bMd5(bIsMd5) {}
    bool Run() override { return owner._Slice(*this, false); }

    CPrefixDigest& owner;
    const bool bMd5;
    TarvexUpload::CMd5 md5;
    TarvexUpload::CSha1 sha1;
    Platform::CFile file;  // open only while there is work
    bool bFailed = false;
    std::uint64_t llDone = 0;  // bytes digested
    std::string hex;           // set once llDone reaches the size
  };

  // Digests what is handed out, a slice of it unless |bWhole|; true when more is left.
  bool _Slice(CLane& lane, bool bWhole);

  CDigestPool& m_pool;
  const Platform::WString m_strPath;
  const std::uint64_t m_llSize;
  mutable std::mutex m_mutex;  // guards m_llAvailable
  std::uint64_t m_llAvailable = 0;
  std::atomic<bool> m_bStop{false};
  CLane m_md5Lane{*this, true};
  CLane m_sha1Lane{*this, false};
};

}  // namespace TarvexService
