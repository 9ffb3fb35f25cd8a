// The uploads the service knows, each with its declared file, its check key and the byte
// ranges received so far, the data of each in the data folder as "<vid>.part". A change that
// must outlast a crash is appended to "uploads.journal" (one record a line, synced before the
// change is answered); a journal grown as long as the uploads are many, and the journal at a
// stop, is folded into "uploads.records" (one line per upload, replaced whole) and dropped. A
// load reads the records, then the journal's lines over them. Records of an older layout, one
// "<vid>.json" each, are read first and folded in.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ComTypes.h"
#include "platform/Lock.h"
#include "service/AppendLog.h"
#include "service/BlockWire.h"
#include "service/LocalService.h"
#include "service/UploadStoreDigest.h"

namespace TarvexService {

// A file as an upload-info request declares it. Digests are lowercase hex.
struct FileDeclaration {
  std::string uin;
  std::string md5;
  std::string sha1;
  std::uint64_t size = 0;
  std::string name;
};

// What the upload-info reply hands out.
struct UploadTicket {
  std::string vid;
  std::string fid;
  std::string checkKey;  // hex
};

struct BlockOutcome {
  int httpStatus = 200;
  std::uint32_t result = 0;
  bool withFields = false;  // the reply names |nextOffset| and |done|
  bool done = false;
  std::uint64_t nextOffset = 0;
  bool complete = false;  // the upload holds the whole file
  std::uint64_t fileSize = 0;
  std::string vid;  // empty when the check key names no upload
};

// Why Open handed out no ticket.
enum class EOpen {
  Ok,
  Storage,         // the record could not be written
  Mismatch,        // the vid's upload declares another file
  TooManyUploads,  // the account holds SAccountLimits::nMaxUploads uploads
  NoRoom,          // the account's unfinished uploads would pass maxReservedBytes
};

class CUploadStore {
 public:
  // |log| may be empty; it is called with lines about damaged records. Without |bDigest| an
  // assembled file is taken as complete unchecked (benchmarks only: see CLocalService).
  CUploadStore(Platform::WString dataDir, std::function<void(const std::string&)> log,
               SAccountLimits limits = {}, bool bDigest = true);
  // Saves the records with unsaved blocks.
  ~CUploadStore();
  CUploadStore(const CUploadStore&) = delete;
  CUploadStore& operator=(const CUploadStore&) = delete;

  // Creates the data folder and reads the records in it; damaged records are skipped (a file
  // of its own is renamed to "<vid>.json.damaged").
  bool Load();

  // The vid a file gets: the same for the same account, digests and size.
  static std::string VidFor(const FileDeclaration& file);

  // Finds or creates the upload of |file| and fills |ticket|. An upload whose assembled file
  // failed its digest check starts afresh with a new check key. A new upload must fit the
  // account's limits; one already recorded is always handed out again.
  EOpen Open(const FileDeclaration& file, UploadTicket& ticket);

  // Checks a framed block request against its upload and stores its data.
  BlockOutcome Store(const BlockRequest& request);

  SVerdict VerdictOf(const std::string& vid) const;

  struct SSummary {
    std::string vid, uin, name;
    bool complete = false;  // every byte has arrived and the file passed its digest check
  };
  // Every upload, in no particular order.
  std::vector<SSummary> Uploads() const;

  // Folds the journal and every upload's blocks stored so far into "uploads.records" and
  // closes the data files; call it when the service stops. False when they could not be
  // written.
  bool FlushDirty();
  // Every few seconds: saves every upload with blocks unsaved, closes the data files, and folds
  // the journal when it is due.
  bool Tick();

 private:
  struct CRecord;

  std::shared_ptr<CRecord> _Find(const std::string& checkKeyWire) const;
  // Open of an upload already recorded; caller holds m_lock.
  EOpen _Reopen(const std::shared_ptr<CRecord>& pRecord, const FileDeclaration& file,
                UploadTicket& ticket);
  // Makes the record's state durable (a journal line); caller holds the record's lock.
  bool _Save(CRecord& record);
  bool _Flush(bool bFold);
  // Lays the lines of |path| (a fold or a journal: |pszWhat|, for the log) over the records
  // loaded; caller holds m_lock.
  void _LoadLines(const Platform::WString& path, const char* pszWhat);
  void _Verify(CRecord& record);
  // Why |request| cannot go into |record| (a block result), 0 when it can; caller holds the
  // record's lock.
  static std::uint32_t _CheckBlock(const CRecord& record, const BlockRequest& request);
  // Writes a partial upload's block, moves its digests on and saves it when due; false when the
  // storage failed. Caller holds the record's lock.
  bool _WriteBlock(CRecord& record, const BlockRequest& request);
  // The record in the file |path|; nothing when it is damaged in any way.
  std::shared_ptr<CRecord> _Read(const Platform::WString& path) const;
  std::shared_ptr<CRecord> _Parse(const std::string& text) const;
  // Renames the damaged record |path| out of the way; says where it went, for the log.
  std::string _SetAside(const Platform::WString& path) const;
  void _Log(const std::string& line) const;
  Platform::WString _DataPath(const std::string& vid) const;
  Platform::WString _PathOf(const char* pszName) const;

  const Platform::WString m_strDataDir;
  std::function<void(const std::string&)> m_log;
  const SAccountLimits m_limits;
  const bool m_bDigest;
  CDigestPool m_digestPool{kDigestThreads};  // outlives the records and their digests
  CAppendLog m_journal;
  std::atomic<std::uint64_t> m_nJournalLines{0};  // in the journal since the last fold
  // Saves and stored blocks since the last fold began: a fold with none since the last one that
  // was written would write the same text again (a stop flushes more than once).
  std::atomic<std::uint64_t> m_nChanges{0};
  bool m_bFoldWritten = false;                         // guarded by m_flushLock
  Platform::CCriticalSection m_flushLock;              // one flush at a time; taken before m_lock
  std::vector<Platform::WString> m_vecOldRecordFiles;  // loaded; guarded by m_flushLock
  mutable Platform::CCriticalSection m_lock;  // guards both maps; taken before a record's lock
  std::map<std::string, std::shared_ptr<CRecord>> m_byVid;
  std::map<std::string, std::shared_ptr<CRecord>> m_byCheckKey;  // by the 304 wire bytes

  // What each account holds, against m_limits.
  struct CUsage {
    int nUploads = 0;
    std::uint64_t llReserved = 0;  // declared sizes of its uploads not complete
  };
  Platform::CCriticalSection m_usageLock;  // guards m_usage; taken last, after any other
  std::map<std::string, CUsage> m_usage;   // by "uin"
};

// |hex| decoded (pairs of digits of either case), or nothing for odd length or a non-digit.
std::optional<std::string> HexToBytes(std::string_view hex);
std::string BytesToHex(std::string_view bytes);

}  // namespace TarvexService
