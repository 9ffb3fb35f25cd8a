/*
 * Takes a dropped file from its announced length to a whole file under a free name. Begin checks
 * the length, holds that much room and hands out a CStagedFile that writes to a temporary file;
 * Write appends up to the announced length, and Finish flushes, closes and renames. The destructor
 * gives the room back and removes a file that was not finished. Each staged file keeps a reference
 * to its folder, so the folder must outlive it.
 */
#include "webui/StagingFolder.h"

#include <utility>

#include "platform/FileSystem.h"
#include "platform/Random.h"
#include "platform/Text.h"

namespace TarvexWebUi {

namespace {

constexpr int kMaxNameTries = 1000;

SStagingRefusal Refusal(int nStatus, std::string strReason) {
  return SStagingRefusal{nStatus, std::move(strReason)};
}

// "clip.mp4", then "clip (2).mp4", "clip (3).mp4"...; a leading dot starts no extension.
std::string NumberedName(const std::string& strName, int nTry) {
  if (nTry == 1) return strName;
  // For "clip.mp4" and try 2 the dot is at 4, which gives "clip (2).mp4"; ".hidden" has its dot at
  // 0, so the whole name is the stem and the result is ".hidden (2)".
  const std::size_t nDot = strName.find_last_of('.');
  const std::size_t nStem = nDot == std::string::npos || nDot == 0 ? strName.size() : nDot;
  return strName.substr(0, nStem) + " (" + std::to_string(nTry) + ")" + strName.substr(nStem);
}

}  // namespace

CStagedFile::CStagedFile(CStagingFolder& folder, std::string strName, std::int64_t llBytes)
    : m_folder(folder), m_strName(std::move(strName)), m_llBytes(llBytes) {}

CStagedFile::~CStagedFile() {
  m_file.Close();
  // Begin sets the temporary path only once the file is open, so a file that could not be made
  // leaves nothing to remove here.
  if (!m_bFinished && !m_strTempPath.empty()) Platform::RemoveFile(m_strTempPath);
  m_folder._Release(m_llBytes);
}

bool CStagedFile::Write(std::string_view bytes) {
  // Compared with the room left instead of adding up, so the sum cannot overflow: with 10 bytes
  // announced and 5 written, 7 more are refused and the count stays at 5.
  if (m_bFinished || static_cast<std::int64_t>(bytes.size()) > m_llBytes - m_llWritten) {
    m_refusal = Refusal(400, "the file is longer than announced");
    return false;
  }
  if (m_file.Write(bytes.data(), bytes.size()) != static_cast<std::int64_t>(bytes.size())) {
    const std::int64_t llFree = Platform::FreeSpaceOf(m_folder.Folder());
    m_refusal = llFree >= 0 && llFree < static_cast<std::int64_t>(bytes.size())
                    ? Refusal(507, "the staging folder's volume is full")
                    : Refusal(500, "the file cannot be written to the staging folder");
    return false;
  }
  m_llWritten += static_cast<std::int64_t>(bytes.size());
  return true;
}

std::optional<Platform::WString> CStagedFile::Finish(SStagingRefusal& refusal) {
  // A file with bytes still missing is left open, so the rest can be written and Finish called
  // again.
  if (m_bFinished || m_llWritten != m_llBytes) {
    refusal = Refusal(400, "the file did not arrive whole");
    return std::nullopt;
  }
  const bool bFlushed = m_file.Flush();
  m_file.Close();
  std::optional<Platform::WString> strPath;
  if (bFlushed) strPath = m_folder._Place(m_strTempPath, m_strName);
  if (!strPath) {
    refusal = Refusal(500, "the file cannot be kept in the staging folder");
    return std::nullopt;
  }
  m_bFinished = true;
  return strPath;
}

CStagingFolder::CStagingFolder(Platform::WString strFolder, std::int64_t llMaxFileBytes)
    : m_strFolder(std::move(strFolder)), m_llMaxFileBytes(llMaxFileBytes) {}

SStagingRefusal CStagingFolder::Check(std::int64_t llBytes) {
  Platform::CAutoLock lock(m_lock);
  return _CheckLocked(llBytes);
}

SStagingRefusal CStagingFolder::_CheckLocked(std::int64_t llBytes) {
  if (llBytes <= 0) return Refusal(400, "the file is empty: nothing to upload");
  if (llBytes > m_llMaxFileBytes) {
    return Refusal(413, "the file is larger than this page takes (" +
                            std::to_string(m_llMaxFileBytes) + " bytes at most)");
  }
  // The folder may not exist yet: its volume is the nearest existing parent's.
  Platform::WString strProbe = m_strFolder;
  std::int64_t llFree = Platform::FreeSpaceOf(strProbe);
  // Cuts one path component at a time until a volume answers. If none does, llFree stays negative
  // and the room check below is skipped.
  while (llFree < 0) {
    const std::size_t nCut = strProbe.find_last_of(Platform::kPathSeparators);
    if (nCut == Platform::WString::npos || nCut == 0) break;
    strProbe.resize(nCut);
    llFree = Platform::FreeSpaceOf(strProbe);
  }
  // With 100 bytes free and 60 held, 40 are left, so a file of 60 is refused although the volume
  // alone would take it.
  if (llFree >= 0 && llBytes > llFree - m_llHeld) {
    return Refusal(507, "the staging folder's volume has room for " +
                            std::to_string(std::max<std::int64_t>(0, llFree - m_llHeld)) +
                            " more bytes");
  }
  return {};
}

std::unique_ptr<CStagedFile> CStagingFolder::Begin(const std::string& strName, std::int64_t llBytes,
                                                   SStagingRefusal& refusal) {
  {
    Platform::CAutoLock lock(m_lock);
    refusal = _CheckLocked(llBytes);
    if (refusal.nStatus != 0) return nullptr;
    m_llHeld += llBytes;
  }
  // Made as soon as the room is held: from here on its destructor gives the room back on each
  // early return.
  std::unique_ptr<CStagedFile> pFile(new CStagedFile(*this, strName, llBytes));
  if (!Platform::CreateDirectories(m_strFolder)) {
    refusal = Refusal(500, "the staging folder cannot be made");
    return nullptr;
  }
  // In the same folder as the final name, so that Finish needs a rename and no copy; the random
  // part keeps two arrivals of one name apart.
  const Platform::WString strTemp = Platform::JoinPath(
      m_strFolder, Platform::Utf8ToUtf16(".tvx-" + Platform::RandomHex(16) + ".part"));
  if (!pFile->m_file.Open(strTemp, Platform::FileMode::CreateTruncate,
                          Platform::FileAccess::OwnerOnly)) {
    refusal = Refusal(500, "the file cannot be made in the staging folder");
    return nullptr;
  }
  pFile->m_strTempPath = strTemp;
  return pFile;
}

void CStagingFolder::_Release(std::int64_t llBytes) {
  Platform::CAutoLock lock(m_lock);
  m_llHeld -= llBytes;
}

std::optional<Platform::WString> CStagingFolder::_Place(const Platform::WString& strTempPath,
                                                        const std::string& strName) {
  // Held from the look at a name to the rename, so that two files finishing together cannot both
  // pick the same free name.
  Platform::CAutoLock lock(m_lock);
  for (int nTry = 1; nTry <= kMaxNameTries; ++nTry) {
    const Platform::WString strPath =
        Platform::JoinPath(m_strFolder, Platform::Utf8ToUtf16(NumberedName(strName, nTry)));
    if (Platform::PathKindOf(strPath) != Platform::PathKind::Missing) continue;
    if (!Platform::RenameFile(strTempPath, strPath)) return std::nullopt;
    return strPath;
  }
  return std::nullopt;
}

}  // namespace TarvexWebUi
