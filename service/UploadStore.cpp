#include "service/UploadStore.h"

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <random>
#include <vector>

#include "digest/Md5.h"
#include "digest/Sha1.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/PrivateFile.h"
#include "platform/Text.h"
#include "service/UploadStoreDigest.h"

namespace TarvexService {

namespace {

constexpr std::size_t kMaxRecordBytes = std::size_t{1024} * 1024;
// A journal is folded once it has as many lines as there are uploads; one longer than this is
// not ours.
constexpr std::size_t kMaxJournalBytes = std::size_t{256} * 1024 * 1024;
constexpr const char* kRecordsName = "uploads.records";
constexpr const char* kJournalName = "uploads.journal";
constexpr const char* kOldJournalName = "uploads.journal.old";
// The journal is folded into the records once it holds this many lines, or as many as there
// are uploads.
constexpr std::uint64_t kMinJournalLines = 256;
// A record is saved at least this often while blocks come, and when its upload ends. A crash
// loses at most the ranges since the last save, which a resume then sends again.
constexpr std::uint64_t kSaveEveryBytes = std::uint64_t{64} * 1024 * 1024;
constexpr std::int64_t kSaveEveryMicros = std::int64_t{2} * 1000 * 1000;
// About one record's line in the fold (a complete upload's is some 370 bytes).
constexpr std::size_t kRecordLineBytesGuess = 400;

// Partial takes blocks, and _Verify moves it to Complete or Corrupt. Complete answers further
// blocks without writing them; Corrupt refuses them until Open starts the upload over as Partial.
enum class EState { Partial, Complete, Corrupt };

// These words are stored in the record and read back by _Parse, so changing one makes existing
// records load as partial.
const char* StateName(EState state) {
  switch (state) {
    case EState::Complete:
      return "complete";
    case EState::Corrupt:
      return "corrupt";
    case EState::Partial:
      break;
  }
  return "partial";
}

// Upper case is refused on purpose of equality: digests and vids are compared as text, so one
// value must have one spelling.
bool IsLowerHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Our own vids only: they name files in the data folder.
bool IsVid(std::string_view text) {
  // One "v" and 15 hex digits, the shape VidFor makes. No separator or dot can pass, so a vid read
  // from a record cannot lead out of the data folder.
  if (text.size() != 16 || text[0] != 'v') return false;
  return IsLowerHex(text.substr(1), 15);
}

// Check keys must not be guessable from the file: they are what lets a sender write into it.
std::string NewCheckKey() {
  // The counter is atomic and differs for each call, so two seeds in one process differ even if
  // the clock reads the same. The key is 40 digits of SHA-1 and 32 of MD5, 72 hex digits or 36
  // bytes.
  static std::atomic<std::uint64_t> s_nCounter{0};
  std::random_device device;
  std::string seed;
  for (int i = 0; i < 8; ++i) PutBigEndian32(seed, device());
  seed += std::to_string(Platform::MonotonicMicros()) + "|" + std::to_string(++s_nCounter);
  return TarvexUpload::CSha1::HexOf(seed.data(), seed.size()) +
         TarvexUpload::CMd5::HexOf(seed.data(), seed.size());
}

// Brings a key to exactly kCheckKeySize bytes, filling up with zero bytes or cutting the end. The
// index and Store compare this form, not the hex text, so both sides must go through the same
// size.
std::string WireCheckKey(const std::string& hex) {
  std::string wire = HexToBytes(hex).value_or(std::string());
  wire.resize(kCheckKeySize, '\0');
  return wire;
}

std::string ReadWholeFile(const Platform::WString& path, std::size_t nMaxBytes = kMaxRecordBytes) {
  Platform::CFile file;
  if (!file.Open(path, Platform::FileMode::Read)) return {};
  const std::int64_t size = file.Size();
  if (size <= 0 || static_cast<std::uint64_t>(size) > nMaxBytes) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  if (file.Read(text.data(), text.size()) != size) return {};
  return text;
}

int StatusFor(std::uint32_t result) {
  switch (result) {
    case kBlockErrCheckKey:
    case kBlockErrSha1:
      return 403;
    case kBlockErrDigest:
      return 409;
    case kBlockErrStorage:
      return 500;
    default:
      return 400;
  }
}

// For refusals before a record is found: the outcome carries no vid or file size. Store uses its
// own "refuse" once it knows the upload.
BlockOutcome Refusal(std::uint32_t result) {
  BlockOutcome outcome;
  outcome.httpStatus = StatusFor(result);
  outcome.result = result;
  return outcome;
}

}  // namespace

struct CUploadStore::CRecord {
  Platform::CCriticalSection lock;  // guards the fields below and the data file
  std::string vid, uin, md5, sha1, name, fid, checkKey;
  std::string sha1Raw, checkKeyWire;
  std::uint64_t size = 0;
  std::map<std::uint64_t, std::uint64_t> ranges;  // start -> end, disjoint and not touching
  EState state = EState::Partial;
  bool md5Match = false, sha1Match = false;
  Platform::CFile data;                   // open while blocks come
  std::unique_ptr<CPrefixDigest> digest;  // of the bytes held from the start on
  std::uint64_t unsavedBytes = 0;         // stored since the record was last saved
  std::int64_t savedAtMicros = 0;
  bool durable = false;  // saved once: its ticket may be handed out

  void AddRange(std::uint64_t start, std::uint64_t end) {
    auto it = ranges.upper_bound(start);
    if (it != ranges.begin()) {
      auto before = std::prev(it);
      if (before->second >= start) {
        start = before->first;
        end = std::max(end, before->second);
        it = ranges.erase(before);
      }
    }
    while (it != ranges.end() && it->first <= end) {
      end = std::max(end, it->second);
      it = ranges.erase(it);
    }
    ranges.emplace(start, end);
  }
  // Where the bytes held from the start of the file end: what a sender is asked for next.
  std::uint64_t FirstGap() const {
    return (!ranges.empty() && ranges.begin()->first == 0) ? ranges.begin()->second : 0;
  }
  // One line of the records or the journal (and the whole of a record of the older layout).
  Json::Value ToJson() const {
    Json::Value root(Json::objectValue);
    root["vid"] = vid;
    root["uin"] = uin;
    root["md5"] = md5;
    root["sha1"] = sha1;
    root["size"] = Json::Value(static_cast<Json::UInt64>(size));
    root["name"] = name;
    root["fid"] = fid;
    root["checkkey"] = checkKey;
    root["state"] = StateName(state);
    root["md5_match"] = md5Match;
    root["sha1_match"] = sha1Match;
    Json::Value held(Json::arrayValue);
    for (const auto& [start, end] : ranges) {
      Json::Value range(Json::arrayValue);
      range.append(Json::Value(static_cast<Json::UInt64>(start)));
      range.append(Json::Value(static_cast<Json::UInt64>(end)));
      held.append(range);
    }
    root["ranges"] = held;
    return root;
  }
  std::uint64_t Held() const {
    std::uint64_t total = 0;
    for (const auto& [start, end] : ranges) total += end - start;
    return total;
  }
};

// Takes both letter cases. An odd length or a foreign character gives nullopt, while empty text
// gives an empty string.
std::optional<std::string> HexToBytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]);
    const int lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return bytes;
}

std::string BytesToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // The cast matters where char is signed: a byte such as 0xAB would otherwise be negative and
    // index before the table.
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 0x0f];
  }
  return hex;
}

CUploadStore::CUploadStore(Platform::WString dataDir, std::function<void(const std::string&)> log,
                           SAccountLimits limits, bool bDigest)
    : m_strDataDir(std::move(dataDir)),
      m_log(std::move(log)),
      m_limits(limits),
      m_bDigest(bDigest),
      m_journal(Platform::JoinPath(m_strDataDir, Platform::Utf8ToUtf16(kJournalName))) {}

void CUploadStore::_Log(const std::string& line) const {
  if (m_log) m_log(line);
}

Platform::WString CUploadStore::_DataPath(const std::string& vid) const {
  return Platform::JoinPath(m_strDataDir, Platform::Utf8ToUtf16(vid + ".part"));
}

Platform::WString CUploadStore::_PathOf(const char* pszName) const {
  return Platform::JoinPath(m_strDataDir, Platform::Utf8ToUtf16(pszName));
}

// The same account, digests and size give the same vid, which is how a repeated declaration finds
// its earlier upload and resumes it. The file name is not part of the key, so a renamed file
// resumes as well.
std::string CUploadStore::VidFor(const FileDeclaration& file) {
  const std::string key =
      file.uin + "|" + file.md5 + "|" + file.sha1 + "|" + std::to_string(file.size);
  return "v" + TarvexUpload::CSha1::HexOf(key.data(), key.size()).substr(0, 15);
}

bool CUploadStore::Load() {
  if (m_strDataDir.empty() || !Platform::CreatePrivateDirectories(m_strDataDir)) return false;
  Platform::CAutoLock flushLock(m_flushLock);
  Platform::CAutoLock lock(m_lock);
  Platform::CAutoLock usageLock(m_usageLock);
  // A fold killed while it wrote leaves its temporary behind.
  Platform::RemovePrivateFileTemporaries(_PathOf(kRecordsName));
  m_vecOldRecordFiles.clear();
  m_byVid.clear();
  m_byCheckKey.clear();
  m_usage.clear();
  for (const Platform::WString& name : Platform::ListDirectory(m_strDataDir)) {
    const std::string utf8 = Platform::Utf16ToUtf8(name);
    if (utf8.size() <= 5 || utf8.compare(utf8.size() - 5, 5, ".json") != 0) continue;
    const Platform::WString path = Platform::JoinPath(m_strDataDir, name);
    auto record = _Read(path);
    if (!record || record->vid + ".json" != utf8 || m_byVid.count(record->vid) != 0 ||
        m_byCheckKey.count(record->checkKeyWire) != 0) {
      _Log("[service] skipped a damaged upload record: " + utf8 + _SetAside(path));
      continue;
    }
    record->durable = true;
    m_byCheckKey[record->checkKeyWire] = record;
    m_byVid[record->vid] = std::move(record);
    m_vecOldRecordFiles.push_back(path);
  }
  // Each later than the one before: the records folded last, the journal a fold had not
  // finished with when it stopped, the journal since.
  _LoadLines(_PathOf(kRecordsName), "records");
  m_nJournalLines = 0;
  _LoadLines(_PathOf(kOldJournalName), "journal");
  _LoadLines(m_journal.Path(), "journal");
  for (const auto& [vid, record] : m_byVid) {
    CUsage& usage = m_usage[record->uin];
    ++usage.nUploads;
    if (record->state != EState::Complete) usage.llReserved += record->size;
  }
  return true;
}

void CUploadStore::_LoadLines(const Platform::WString& path, const char* pszWhat) {
  if (!Platform::FileExists(path)) return;
  const std::string text = ReadWholeFile(path, kMaxJournalBytes);
  if (text.empty()) {
    if (Platform::FileSize(path) != 0) {
      _Log(std::string("[service] skipped unreadable upload ") + pszWhat + _SetAside(path));
    }
    return;
  }
  std::size_t nSkipped = 0;
  for (std::size_t nStart = 0; nStart < text.size();) {
    std::size_t nEnd = text.find('\n', nStart);
    if (nEnd == std::string::npos) nEnd = text.size();
    const std::size_t nLength = nEnd - nStart;
    const std::size_t nFrom = nStart;
    nStart = nEnd + 1;
    if (nLength == 0) continue;
    std::shared_ptr<CRecord> record;
    try {
      if (nLength <= kMaxRecordBytes) record = _Parse(text.substr(nFrom, nLength));
    } catch (const std::exception&) {
      record = nullptr;
    }
    const auto byKey = record ? m_byCheckKey.find(record->checkKeyWire) : m_byCheckKey.end();
    if (!record || (byKey != m_byCheckKey.end() && byKey->second->vid != record->vid)) {
      ++nSkipped;  // cut by a crash, or not ours
      continue;
    }
    // A later line of the same upload is a later state of it.
    const auto byVid = m_byVid.find(record->vid);
    if (byVid != m_byVid.end()) m_byCheckKey.erase(byVid->second->checkKeyWire);
    record->durable = true;
    ++m_nJournalLines;
    ++m_nChanges;
    m_byCheckKey[record->checkKeyWire] = record;
    m_byVid[record->vid] = std::move(record);
  }
  if (nSkipped > 0) {
    _Log(Platform::Format("[service] skipped %u unreadable lines of the upload %s",
                          static_cast<unsigned>(nSkipped), pszWhat));
  }
}

// Returns the tail of the log line, not a path. The first free name of ".damaged", ".damaged-2" up
// to ".damaged-100" is taken, so an earlier one is not overwritten; a failed rename ends the
// search and leaves the file where it is.
std::string CUploadStore::_SetAside(const Platform::WString& path) const {
  // Kept for a look rather than deleted, under a name the next load passes over.
  for (int i = 1; i <= 100; ++i) {
    const std::string suffix = i == 1 ? ".damaged" : ".damaged-" + std::to_string(i);
    const Platform::WString aside = path + Platform::Utf8ToUtf16(suffix);
    if (Platform::FileExists(aside) || Platform::DirectoryExists(aside)) continue;
    if (!Platform::RenameFile(path, aside)) break;
    const std::size_t nSlash = aside.find_last_of(Platform::kPathSeparators);
    return ", kept as " + Platform::Utf16ToUtf8(
                              nSlash == Platform::WString::npos ? aside : aside.substr(nSlash + 1));
  }
  return ", left in place";
}

std::shared_ptr<CUploadStore::CRecord> CUploadStore::_Read(const Platform::WString& path) const {
  // The parser throws past its nesting limit, and a value of the wrong type throws when read.
  try {
    return _Parse(ReadWholeFile(path));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Returns null when a field that the store relies on is missing or malformed. The ranges are
// treated more leniently: a bad one is dropped and its bytes are simply asked for again.
std::shared_ptr<CUploadStore::CRecord> CUploadStore::_Parse(const std::string& text) const {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (text.empty() || !reader->parse(text.data(), text.data() + text.size(), &root, &errors) ||
      !root.isObject()) {
    return nullptr;
  }
  auto record = std::make_shared<CRecord>();
  // A missing or wrongly typed field reads as empty. The checks below then reject it for the vid,
  // digests and check key, while "uin", "name" and "fid" may be empty.
  auto str = [&root](const char* key) {
    return root[key].isString() ? root[key].asString() : std::string();
  };
  record->vid = str("vid");
  record->uin = str("uin");
  record->md5 = str("md5");
  record->sha1 = str("sha1");
  record->name = str("name");
  record->fid = str("fid");
  record->checkKey = str("checkkey");
  // The check key is measured against its own length, so that call tests the characters alone;
  // length bounds and evenness follow separately. These checks must precede the conversions below,
  // which dereference HexToBytes without looking.
  if (!IsVid(record->vid) || !IsLowerHex(record->md5, 32) || !IsLowerHex(record->sha1, 40) ||
      !IsLowerHex(record->checkKey, record->checkKey.size()) || record->checkKey.empty() ||
      record->checkKey.size() > 2 * kCheckKeySize || record->checkKey.size() % 2 != 0 ||
      !root["size"].isUInt64() || root["size"].asUInt64() == 0 || !root["ranges"].isArray() ||
      !root["md5_match"].isBool() || !root["sha1_match"].isBool()) {
    return nullptr;
  }
  record->size = root["size"].asUInt64();
  record->sha1Raw = *HexToBytes(record->sha1);
  record->checkKeyWire = WireCheckKey(record->checkKey);
  const std::string state = str("state");
  record->state = state == "complete"  ? EState::Complete
                  : state == "corrupt" ? EState::Corrupt
                                       : EState::Partial;
  record->md5Match = root["md5_match"].asBool();
  record->sha1Match = root["sha1_match"].asBool();
  // Only what the data file really holds counts, whatever the record says.
  const std::int64_t held = Platform::FileSize(_DataPath(record->vid));
  // A missing or empty data file gives a limit of 0, which drops every range. If the record claims
  // 0-1000 and the file holds 600 bytes, 0-600 remains.
  const std::uint64_t limit = held > 0 ? std::min<std::uint64_t>(held, record->size) : 0;
  for (const Json::Value& range : root["ranges"]) {
    if (!range.isArray() || range.size() != 2 || !range[0].isUInt64() || !range[1].isUInt64()) {
      continue;
    }
    const std::uint64_t start = range[0].asUInt64();
    const std::uint64_t end = std::min(range[1].asUInt64(), limit);
    // Clipping can leave a range empty or reversed, such as 700-600, and AddRange expects start
    // below end.
    if (start < end) record->AddRange(start, end);
  }
  // A record that said complete but has lost bytes goes back to taking blocks; otherwise Store
  // would answer done for a file with a gap.
  if (record->state == EState::Complete && record->FirstGap() != record->size) {
    record->state = EState::Partial;
  }
  return record;
}

CUploadStore::~CUploadStore() { FlushDirty(); }

bool CUploadStore::FlushDirty() { return _Flush(true); }

bool CUploadStore::Tick() { return _Flush(false); }

bool CUploadStore::_Flush(bool bFold) {
  Platform::CAutoLock flushLock(m_flushLock);
  // The uploads as they are when it is called.
  const auto takeRecords = [this] {
    std::vector<std::shared_ptr<CRecord>> records;
    Platform::CAutoLock lock(m_lock);
    records.reserve(m_byVid.size());
    for (const auto& entry : m_byVid) records.push_back(entry.second);
    return records;
  };
  std::size_t nUploads = 0;
  {
    Platform::CAutoLock lock(m_lock);
    nUploads = m_byVid.size();
  }
  const Platform::WString oldJournal = _PathOf(kOldJournalName);
  // A journal as long as the records is folded into them: the fold costs the uploads a line or
  // two each, however many there are.
  bFold = bFold || Platform::FileExists(oldJournal) || !m_vecOldRecordFiles.empty() ||
          m_nJournalLines.load() >= std::max<std::uint64_t>(kMinJournalLines, nUploads);
  bool bOk = true;
  if (!bFold) {
    const std::vector<std::shared_ptr<CRecord>> records = takeRecords();
    for (const auto& pRecord : records) {
      Platform::CAutoLock lock(pRecord->lock);
      if (pRecord->durable && pRecord->unsavedBytes != 0 && !_Save(*pRecord)) bOk = false;
      pRecord->data.Close();  // an upload that idles holds no descriptor; the next block reopens
    }
    return bOk;
  }
  if (m_bFoldWritten && m_nChanges.load() == 0 && !Platform::FileExists(oldJournal) &&
      m_vecOldRecordFiles.empty()) {
    return true;
  }
  m_nChanges = 0;  // what comes from now on may miss this fold
  m_bFoldWritten = false;
  // Lines appended from now on go to a new journal. Every line of the old one is of a state
  // that the fold below holds or passes (a saver holds the record's lock until its save is
  // done), so once the fold is written the old journal says nothing it does not.
  if (!Platform::FileExists(oldJournal) && m_journal.MoveTo(oldJournal)) m_nJournalLines = 0;
  // Taken after the move: an upload enters the maps before its first save, so every upload
  // with a line in the old journal is among these.
  const std::vector<std::shared_ptr<CRecord>> records = takeRecords();
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::string text;
  // Grown by doubling, a long fold's text is copied at each step, old and new buffers at once.
  text.reserve(records.size() * kRecordLineBytesGuess);
  for (const auto& pRecord : records) {
    Platform::CAutoLock lock(pRecord->lock);
    if (pRecord->durable) text += Json::writeString(builder, pRecord->ToJson()) + "\n";
    pRecord->data.Close();
  }
  // A new fold replaces the old one whole, so a crash leaves one or the other.
  if (!Platform::WritePrivateFile(_PathOf(kRecordsName), text)) {
    _Log("[service] the upload records could not be written");
    return false;
  }
  m_bFoldWritten = true;
  if (Platform::FileExists(oldJournal)) bOk = Platform::RemoveFile(oldJournal);
  // Records of an older layout, one file each, are in the fold now.
  for (const Platform::WString& path : m_vecOldRecordFiles) Platform::RemoveFile(path);
  m_vecOldRecordFiles.clear();
  return bOk;
}

bool CUploadStore::_Save(CRecord& record) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  // A line of its own even after an append that failed half written.
  const std::string line = "\n" + Json::writeString(builder, record.ToJson()) + "\n";
  if (!m_journal.Append(line)) return false;
  ++m_nJournalLines;
  ++m_nChanges;
  record.durable = true;
  record.unsavedBytes = 0;
  record.savedAtMicros = Platform::MonotonicMicros();
  return true;
}

EOpen CUploadStore::Open(const FileDeclaration& file, UploadTicket& ticket) {
  const std::string vid = VidFor(file);
  std::shared_ptr<CRecord> record;
  // Held from the record's entry in the maps until its save: others that find it meanwhile
  // wait, and see whether it was saved.
  std::unique_lock<Platform::CCriticalSection> recordLock;
  {
    Platform::CAutoLock lock(m_lock);
    auto it = m_byVid.find(vid);
    if (it != m_byVid.end()) return _Reopen(it->second, file, ticket);
    {
      // Records of an earlier run with other limits may hold more than these allow.
      Platform::CAutoLock usageLock(m_usageLock);
      CUsage& usage = m_usage[file.uin];
      if (usage.nUploads >= m_limits.nMaxUploads) return EOpen::TooManyUploads;
      if (usage.llReserved > m_limits.ullMaxReservedBytes ||
          file.size > m_limits.ullMaxReservedBytes - usage.llReserved) {
        return EOpen::NoRoom;
      }
      ++usage.nUploads;
      usage.llReserved += file.size;
    }
    record = std::make_shared<CRecord>();
    record->vid = vid;
    record->uin = file.uin;
    record->md5 = file.md5;
    record->sha1 = file.sha1;
    record->sha1Raw = HexToBytes(file.sha1).value_or(std::string());
    record->size = file.size;
    record->name = file.name;
    const std::string fidKey = "fid|" + vid;
    record->fid = "f" + TarvexUpload::CMd5::HexOf(fidKey.data(), fidKey.size());
    record->checkKey = NewCheckKey();
    record->checkKeyWire = WireCheckKey(record->checkKey);
    recordLock = std::unique_lock<Platform::CCriticalSection>(record->lock);
    m_byCheckKey[record->checkKeyWire] = record;
    m_byVid[vid] = record;
  }
  // Saved outside the maps' lock, so that the saves of uploads opened at once share a sync.
  if (_Save(*record)) {
    ticket = UploadTicket{record->vid, record->fid, record->checkKey};
    return EOpen::Ok;
  }
  recordLock.unlock();
  Platform::CAutoLock lock(m_lock);
  Platform::CAutoLock usageLock(m_usageLock);
  const auto it = m_byVid.find(vid);
  if (it != m_byVid.end() && it->second == record) {
    m_byVid.erase(it);
    m_byCheckKey.erase(record->checkKeyWire);
    CUsage& usage = m_usage[record->uin];
    --usage.nUploads;
    usage.llReserved -= std::min(usage.llReserved, record->size);
  }
  return EOpen::Storage;
}

EOpen CUploadStore::_Reopen(const std::shared_ptr<CRecord>& pRecord, const FileDeclaration& file,
                            UploadTicket& ticket) {
  const std::string& vid = pRecord->vid;
  {
    CRecord& record = *pRecord;
    Platform::CAutoLock recordLock(record.lock);
    if (!record.durable) return EOpen::Storage;  // its first save failed a moment ago
    if (record.md5 != file.md5 || record.sha1 != file.sha1 || record.size != file.size) {
      return EOpen::Mismatch;
    }
    if (record.state == EState::Corrupt) {
      record.digest.reset();
      record.data.Close();
      Platform::RemoveFile(_DataPath(vid));
      record.ranges.clear();
      record.state = EState::Partial;
      record.md5Match = record.sha1Match = false;
      m_byCheckKey.erase(record.checkKeyWire);
      record.checkKey = NewCheckKey();
      record.checkKeyWire = WireCheckKey(record.checkKey);
      m_byCheckKey[record.checkKeyWire] = pRecord;
      if (!_Save(record)) return EOpen::Storage;
    }
    ticket = UploadTicket{record.vid, record.fid, record.checkKey};
  }
  return EOpen::Ok;
}

// The shared pointer keeps the record alive after m_lock is released, so a slow block write does
// not hold up look-ups for other uploads.
std::shared_ptr<CUploadStore::CRecord> CUploadStore::_Find(const std::string& checkKeyWire) const {
  Platform::CAutoLock lock(m_lock);
  auto it = m_byCheckKey.find(checkKeyWire);
  return it == m_byCheckKey.end() ? nullptr : it->second;
}

std::uint32_t CUploadStore::_CheckBlock(const CRecord& record, const BlockRequest& request) {
  if (request.sha1 != record.sha1Raw) return kBlockErrSha1;
  if (request.fileSize != record.size) return kBlockErrFileSize;
  if (request.dataLength == 0 || request.dataLength > kMaxBlockData) return kBlockErrDataLength;
  if (request.offset > record.size || request.dataLength > record.size - request.offset) {
    return kBlockErrOffset;
  }
  if (record.state == EState::Corrupt) return kBlockErrDigest;
  return 0;
}

bool CUploadStore::_WriteBlock(CRecord& record, const BlockRequest& request) {
  // Bytes the digests may have read already change: they start over.
  if (record.digest && request.offset < record.digest->Covered()) record.digest.reset();
  Platform::CFile& file = record.data;
  if ((!file.IsOpen() && !file.Open(_DataPath(record.vid), Platform::FileMode::CreateOrOpen,
                                    Platform::FileAccess::OwnerOnly)) ||
      file.Seek(static_cast<std::int64_t>(request.offset), Platform::SeekOrigin::Begin) < 0 ||
      file.Write(request.data.data(), request.data.size()) !=
          static_cast<std::int64_t>(request.data.size())) {
    file.Close();
    return false;
  }
  record.AddRange(request.offset, request.offset + request.dataLength);
  record.unsavedBytes += request.dataLength;
  ++m_nChanges;
  const std::uint64_t held = record.FirstGap();
  if (held == record.size) {
    _Verify(record);
  } else if (held > 0 && m_bDigest) {
    if (!record.digest) {
      record.digest =
          std::make_unique<CPrefixDigest>(m_digestPool, _DataPath(record.vid), record.size);
    }
    record.digest->Advance(held);
  }
  // Only ranges already written are ever saved, so a record never claims bytes the data file
  // may lack.
  const bool bSave = record.state != EState::Partial || record.unsavedBytes >= kSaveEveryBytes ||
                     Platform::MonotonicMicros() - record.savedAtMicros >= kSaveEveryMicros;
  return !bSave || _Save(record);
}

BlockOutcome CUploadStore::Store(const BlockRequest& request) {
  auto pRecord = _Find(request.checkKey);
  if (!pRecord) return Refusal(kBlockErrCheckKey);
  CRecord& record = *pRecord;
  Platform::CAutoLock lock(record.lock);
  // A restart of a corrupt upload may have replaced the key since the look-up, and a new
  // upload whose first save failed is taken out again.
  if (record.checkKeyWire != request.checkKey || !record.durable) {
    return Refusal(kBlockErrCheckKey);
  }
  BlockOutcome outcome;
  outcome.vid = record.vid;
  outcome.fileSize = record.size;
  auto refuse = [&outcome](std::uint32_t result) {
    outcome.httpStatus = StatusFor(result);
    outcome.result = result;
    return outcome;
  };
  if (const std::uint32_t result = _CheckBlock(record, request); result != 0) {
    return refuse(result);
  }
  if (record.state == EState::Partial && !_WriteBlock(record, request)) {
    return refuse(kBlockErrStorage);
  }
  if (record.state == EState::Corrupt) return refuse(kBlockErrDigest);
  outcome.withFields = true;
  outcome.nextOffset = record.FirstGap();
  outcome.complete = outcome.done = record.state == EState::Complete;
  return outcome;
}

// Decides the end state once the ranges cover the whole file; the caller holds the record's lock
// and saves afterwards. The data file is closed first because the digest works from the path.
void CUploadStore::_Verify(CRecord& record) {
  record.data.Close();
  if (!m_bDigest) {
    record.md5Match = record.sha1Match = false;
    record.state = EState::Complete;
  } else {
    // No digest is at hand when, for example, the last block filled a gap at the very start; the
    // whole file is then read here.
    if (!record.digest) {
      record.digest =
          std::make_unique<CPrefixDigest>(m_digestPool, _DataPath(record.vid), record.size);
    }
    const std::optional<FileDigests> digests = record.digest->Finish();
    record.digest.reset();
    // Absent digests count as a mismatch, so a file that cannot be digested becomes corrupt and
    // has to be sent again.
    record.md5Match = digests && digests->md5 == record.md5;
    record.sha1Match = digests && digests->sha1 == record.sha1;
    record.state = record.md5Match && record.sha1Match ? EState::Complete : EState::Corrupt;
  }
  if (record.state == EState::Complete) {
    Platform::CAutoLock usageLock(m_usageLock);
    CUsage& usage = m_usage[record.uin];
    // The smaller value is taken so that the unsigned total stops at 0 instead of wrapping around.
    // The upload still counts towards nMaxUploads.
    usage.llReserved -= std::min(usage.llReserved, record.size);
  }
  _Log("[service] upload " + record.vid + " assembled: " +
       (m_bDigest ? StateName(record.state) : "complete, not checked (no digests)"));
}

SVerdict CUploadStore::VerdictOf(const std::string& vid) const {
  std::shared_ptr<CRecord> pRecord;
  {
    Platform::CAutoLock lock(m_lock);
    auto it = m_byVid.find(vid);
    if (it == m_byVid.end()) return {};
    pRecord = it->second;
  }
  Platform::CAutoLock lock(pRecord->lock);
  SVerdict verdict;
  verdict.bKnown = true;
  // Judged by the ranges and not the state, so a corrupt upload is complete here with a digest
  // flag false. Uploads judges by the state and does not call it complete.
  verdict.bComplete = pRecord->FirstGap() == pRecord->size;
  verdict.bMd5Match = pRecord->md5Match;
  verdict.bSha1Match = pRecord->sha1Match;
  verdict.ullSize = pRecord->size;
  verdict.ullReceived = pRecord->Held();
  return verdict;
}

// Each summary is read under its record's lock, but the locks are taken in turn, so the list is
// not one moment's picture of all uploads.
std::vector<CUploadStore::SSummary> CUploadStore::Uploads() const {
  std::vector<std::shared_ptr<CRecord>> records;
  {
    Platform::CAutoLock lock(m_lock);
    for (const auto& [vid, pRecord] : m_byVid) records.push_back(pRecord);
  }
  std::vector<SSummary> out;
  for (const auto& pRecord : records) {
    Platform::CAutoLock lock(pRecord->lock);
    out.push_back({pRecord->vid, pRecord->uin, pRecord->name, pRecord->state == EState::Complete});
  }
  return out;
}

}  // namespace TarvexService
