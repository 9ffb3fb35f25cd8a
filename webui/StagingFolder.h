// Files dropped on the page, as they arrive: each is written to a temporary file of the
// account's staging folder and renamed to its own name only once it is whole, so that no half
// file ever carries a name the queue could take. The room a file needs is held from its head
// on, so that files arriving together cannot each count on the same free space.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ComTypes.h"
#include "platform/File.h"
#include "platform/Lock.h"

namespace TarvexWebUi {

struct SStagingRefusal {
  int nStatus = 0;  // 0: none; 400, 411, 413, 500 or 507
  std::string strReason;
};

class CStagingFolder;

// One file on its way in. Not for use from several threads.
class CStagedFile {
 public:
  // An unfinished file is removed and its room given back.
  ~CStagedFile();
  CStagedFile(const CStagedFile&) = delete;
  CStagedFile& operator=(const CStagedFile&) = delete;

  // The next bytes; false when they cannot be written or go past the announced length.
  bool Write(std::string_view bytes);
  // Once every announced byte came: the file under its own name, or "name (2).ext" and so on
  // when that is taken (a file the queue may still be sending is never replaced). Its path,
  // or nothing with |refusal| set.
  std::optional<Platform::WString> Finish(SStagingRefusal& refusal);
  // Why the last Write failed.
  const SStagingRefusal& WriteRefusal() const { return m_refusal; }

 private:
  friend class CStagingFolder;
  CStagedFile(CStagingFolder& folder, std::string strName, std::int64_t llBytes);

  CStagingFolder& m_folder;
  std::string m_strName;
  std::int64_t m_llBytes;
  std::int64_t m_llWritten = 0;
  Platform::WString m_strTempPath;
  Platform::CFile m_file;
  bool m_bFinished = false;
  SStagingRefusal m_refusal;
};

class CStagingFolder {
 public:
  // |strFolder| is made when the first file comes. Files above |llMaxFileBytes| are refused.
  CStagingFolder(Platform::WString strFolder, std::int64_t llMaxFileBytes);
  CStagingFolder(const CStagingFolder&) = delete;
  CStagingFolder& operator=(const CStagingFolder&) = delete;

  const Platform::WString& Folder() const { return m_strFolder; }
  std::int64_t MaxFileBytes() const { return m_llMaxFileBytes; }

  // Whether a file of |llBytes| could come now (nStatus 0), from the head alone: 400 for an
  // empty file, 413 above the limit, 507 when the volume cannot hold it beside the files
  // arriving meanwhile. Any thread.
  SStagingRefusal Check(std::int64_t llBytes);
  // Begins |strName| (checked as a base name already) of |llBytes|, holding its room; null
  // with |refusal| set as Check says, or 500 when the folder or its file cannot be made.
  std::unique_ptr<CStagedFile> Begin(const std::string& strName, std::int64_t llBytes,
                                     SStagingRefusal& refusal);

 private:
  friend class CStagedFile;
  SStagingRefusal _CheckLocked(std::int64_t llBytes);
  void _Release(std::int64_t llBytes);
  // Renames |strTempPath| to a free name made of |strName|; the path, or nothing.
  std::optional<Platform::WString> _Place(const Platform::WString& strTempPath,
                                          const std::string& strName);

  Platform::WString m_strFolder;
  std::int64_t m_llMaxFileBytes;
  Platform::CCriticalSection m_lock;  // guards m_llHeld and the choice of names
  std::int64_t m_llHeld = 0;          // room held for the files arriving
};

}  // namespace TarvexWebUi
