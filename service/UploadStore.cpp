#include "service/UploadStore.h"

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <random>
#include <vector>

#include "digest/Md5.h"
#include "digest/Sha1.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/PrivateFile.h"
#include "platform/Text.h"
#include "service/UploadStoreDigest.h"

namespace TarvexService {

namespace {

constexpr std::size_t kMaxRecordBytes = std::size_t{1024} * 1024;
// A record is saved at least this often while blocks come, and when its upload ends. A crash
// loses at most the ranges since the last save, which a resume then sends again.
constexpr std::uint64_t kSaveEveryBytes = std::uint64_t{64} * 1024 * 1024;
constexpr std::int64_t kSaveEveryMicros = std::int64_t{2} * 1000 * 1000;

enum class EState { Partial, Complete, Corrupt };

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

bool IsLowerHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Our own vids only: they name files in the data folder.
bool IsVid(std::string_view text) {
  if (text.size() != 16 || text[0] != 'v') return false;
  return IsLowerHex(text.substr(1), 15);
}

// Check keys must not be guessable from the file: they are what lets a sender write into it.
std::string NewCheckKey() {
  static std::atomic<std::uint64_t> s_nCounter{0};
  std::random_device device;
  std::string seed;
  for (int i = 0; i < 8; ++i) PutBigEndian32(seed, device());
  seed += std::to_string(Platform::MonotonicMicros()) + "|" + std::to_string(++s_nCounter);
  return TarvexUpload::CSha1::HexOf(seed.data(), seed.size()) +
         TarvexUpload::CMd5::HexOf(seed.data(), seed.size());
}

std::string WireCheckKey(const std::string& hex) {
  std::string wire = HexToBytes(hex).value_or(std::string());
  wire.resize(kCheckKeySize, '\0');
  return wire;
}

std::string ReadWholeFile(const Platform::WString& path) {
  Platform::CFile file;
  if (!file.Open(path, Platform::FileMode::Read)) return {};
  const std::int64_t size = file.Size();
  if (size <= 0 || static_cast<std::uint64_t>(size) > kMaxRecordBytes) return {};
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
  std::uint64_t Held() const {
    std::uint64_t total = 0;
    for (const auto& [start, end] : ranges) total += end - start;
    return total;
  }
};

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
      m_bDigest(bDigest) {}

void CUploadStore::_Log(const std::string& line) const {
  if (m_log) m_log(line);
}

Platform::WString CUploadStore::_DataPath(const std::string& vid) const {
  return Platform::JoinPath(m_strDataDir, Platform::Utf8ToUtf16(vid + ".part"));
}

Platform::WString CUploadStore::_MetaPath(const std::string& vid) const {
  return Platform::JoinPath(m_strDataDir, Platform::Utf8ToUtf16(vid + ".json"));
}

std::string CUploadStore::VidFor(const FileDeclaration& file) {
  const std::string key =
      file.uin + "|" + file.md5 + "|" + file.sha1 + "|" + std::to_string(file.size);
  return "v" + TarvexUpload::CSha1::HexOf(key.data(), key.size()).substr(0, 15);
}

bool CUploadStore::Load() {
  if (m_strDataDir.empty() || !Platform::CreatePrivateDirectories(m_strDataDir)) return false;
  Platform::CAutoLock lock(m_lock);
  Platform::CAutoLock usageLock(m_usageLock);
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
    CUsage& usage = m_usage[record->uin];
    ++usage.nUploads;
    if (record->state != EState::Complete) usage.llReserved += record->size;
    m_byCheckKey[record->checkKeyWire] = record;
    m_byVid[record->vid] = std::move(record);
  }
  return true;
}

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
  const std::uint64_t limit = held > 0 ? std::min<std::uint64_t>(held, record->size) : 0;
  for (const Json::Value& range : root["ranges"]) {
    if (!range.isArray() || range.size() != 2 || !range[0].isUInt64() || !range[1].isUInt64()) {
      continue;
    }
    const std::uint64_t start = range[0].asUInt64();
    const std::uint64_t end = std::min(range[1].asUInt64(), limit);
    if (start < end) record->AddRange(start, end);
  }
  if (record->state == EState::Complete && record->FirstGap() != record->size) {
    record->state = EState::Partial;
  }
  return record;
}

CUploadStore::~CUploadStore() { FlushDirty(); }

bool CUploadStore::FlushDirty() {
  std::vector<std::shared_ptr<CRecord>> records;
  {
    Platform::CAutoLock lock(m_lock);
    for (const auto& entry : m_byVid) records.push_back(entry.second);
  }
  bool bOk = true;
  for (const auto& pRecord : records) {
    Platform::CAutoLock lock(pRecord->lock);
    if (pRecord->unsavedBytes != 0 && !_Save(*pRecord)) bOk = false;
    pRecord->data.Close();  // an upload that idles holds no descriptor; the next block reopens
  }
  return bOk;
}

bool CUploadStore::_Save(CRecord& record) const {
  Json::Value root(Json::objectValue);
  root["vid"] = record.vid;
  root["uin"] = record.uin;
  root["md5"] = record.md5;
  root["sha1"] = record.sha1;
  root["size"] = Json::Value(static_cast<Json::UInt64>(record.size));
  root["name"] = record.name;
  root["fid"] = record.fid;
  root["checkkey"] = record.checkKey;
  root["state"] = StateName(record.state);
  root["md5_match"] = record.md5Match;
  root["sha1_match"] = record.sha1Match;
  Json::Value ranges(Json::arrayValue);
  for (const auto& [start, end] : record.ranges) {
    Json::Value range(Json::arrayValue);
    range.append(Json::Value(static_cast<Json::UInt64>(start)));
    range.append(Json::Value(static_cast<Json::UInt64>(end)));
    ranges.append(range);
  }
  root["ranges"] = ranges;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  const std::string text = Json::writeString(builder, root);

  // A new record replaces the old one whole, so a crash leaves one or the other.
  const Platform::WString path = _MetaPath(record.vid);
  const Platform::WString temp = path + Platform::Utf8ToUtf16(".tmp");
  {
    Platform::CFile file;
    if (!file.Open(temp, Platform::FileMode::CreateTruncate, Platform::FileAccess::OwnerOnly) ||
        file.Write(text.data(), text.size()) != static_cast<std::int64_t>(text.size()) ||
        !file.Flush()) {
      return false;
    }
  }
  if (!Platform::RenameFile(temp, path)) return false;
  record.unsavedBytes = 0;
  record.savedAtMicros = Platform::MonotonicMicros();
  return true;
}

EOpen CUploadStore::Open(const FileDeclaration& file, UploadTicket& ticket) {
  const std::string vid = VidFor(file);
  Platform::CAutoLock lock(m_lock);
  auto it = m_byVid.find(vid);
  if (it != m_byVid.end()) {
    CRecord& record = *it->second;
    Platform::CAutoLock recordLock(record.lock);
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
      m_byCheckKey[record.checkKeyWire] = it->second;
      if (!_Save(record)) return EOpen::Storage;
    }
    ticket = UploadTicket{record.vid, record.fid, record.checkKey};
    return EOpen::Ok;
  }

  // Records of an earlier run with other limits may hold more than these allow.
  Platform::CAutoLock usageLock(m_usageLock);
  CUsage& usage = m_usage[file.uin];
  if (usage.nUploads >= m_limits.nMaxUploads) return EOpen::TooManyUploads;
  if (usage.llReserved > m_limits.ullMaxReservedBytes ||
      file.size > m_limits.ullMaxReservedBytes - usage.llReserved) {
    return EOpen::NoRoom;
  }
  auto record = std::make_shared<CRecord>();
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
  if (!_Save(*record)) return EOpen::Storage;
  ++usage.nUploads;
  usage.llReserved += record->size;
  ticket = UploadTicket{record->vid, record->fid, record->checkKey};
  m_byCheckKey[record->checkKeyWire] = record;
  m_byVid[vid] = std::move(record);
  return EOpen::Ok;
}

std::shared_ptr<CUploadStore::CRecord> CUploadStore::_Find(const std::string& checkKeyWire) const {
  Platform::CAutoLock lock(m_lock);
  auto it = m_byCheckKey.find(checkKeyWire);
  return it == m_byCheckKey.end() ? nullptr : it->second;
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity)
BlockOutcome CUploadStore::Store(const BlockRequest& request) {
  auto pRecord = _Find(request.checkKey);
  if (!pRecord) return Refusal(kBlockErrCheckKey);
  CRecord& record = *pRecord;
  Platform::CAutoLock lock(record.lock);
  // A restart of a corrupt upload may have replaced the key since the look-up.
  if (record.checkKeyWire != request.checkKey) return Refusal(kBlockErrCheckKey);
  BlockOutcome outcome;
  outcome.vid = record.vid;
  outcome.fileSize = record.size;
  auto refuse = [&outcome](std::uint32_t result) {
    outcome.httpStatus = StatusFor(result);
    outcome.result = result;
    return outcome;
  };
  if (request.sha1 != record.sha1Raw) return refuse(kBlockErrSha1);
  if (request.fileSize != record.size) return refuse(kBlockErrFileSize);
  if (request.dataLength == 0 || request.dataLength > kMaxBlockData) {
    return refuse(kBlockErrDataLength);
  }
  if (request.offset > record.size || request.dataLength > record.size - request.offset) {
    return refuse(kBlockErrOffset);
  }
  if (record.state == EState::Corrupt) return refuse(kBlockErrDigest);
  if (record.state == EState::Partial) {
    // Bytes the digests may have read already change: they start over.
    if (record.digest && request.offset < record.digest->Covered()) record.digest.reset();
    Platform::CFile& file = record.data;
    if ((!file.IsOpen() && !file.Open(_DataPath(record.vid), Platform::FileMode::CreateOrOpen,
                                      Platform::FileAccess::OwnerOnly)) ||
        file.Seek(static_cast<std::int64_t>(request.offset), Platform::SeekOrigin::Begin) < 0 ||
        file.Write(request.data.data(), request.data.size()) !=
            static_cast<std::int64_t>(request.data.size())) {
      file.Close();
      return refuse(kBlockErrStorage);
    }
    record.AddRange(request.offset, request.offset + request.dataLength);
    record.unsavedBytes += request.dataLength;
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
    if (bSave && !_Save(record)) return refuse(kBlockErrStorage);
  }
  if (record.state == EState::Corrupt) return refuse(kBlockErrDigest);
  outcome.withFields = true;
  outcome.nextOffset = record.FirstGap();
  outcome.complete = outcome.done = record.state == EState::Complete;
  return outcome;
}

void CUploadStore::_Verify(CRecord& record) {
  record.data.Close();
  if (!m_bDigest) {
    record.md5Match = record.sha1Match = false;
    record.state = EState::Complete;
  } else {
    if (!record.digest) {
      record.digest =
          std::make_unique<CPrefixDigest>(m_digestPool, _DataPath(record.vid), record.size);
    }
    const std::optional<FileDigests> digests = record.digest->Finish();
    record.digest.reset();
    record.md5Match = digests && digests->md5 == record.md5;
    record.sha1Match = digests && digests->sha1 == record.sha1;
    record.state = record.md5Match && record.sha1Match ? EState::Complete : EState::Corrupt;
  }
  if (record.state == EState::Complete) {
    Platform::CAutoLock usageLock(m_usageLock);
    CUsage& usage = m_usage[record.uin];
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
  verdict.bComplete = pRecord->FirstGap() == pRecord->size;
  verdict.bMd5Match = pRecord->md5Match;
  verdict.bSha1Match = pRecord->sha1Match;
  verdict.ullSize = pRecord->size;
  verdict.ullReceived = pRecord->Held();
  return verdict;
}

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
