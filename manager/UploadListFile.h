// The persisted upload list of one account: an XML file with one "item" element per queued file.
// This layer only turns records into the file's text and back; the manager maps records to and
// from its list items.
//
// Reading is bounded and strict enough that TinyXML's recursive parser never sees input nested
// deeper than kMaxNesting or larger than kMaxFileBytes: anything else is refused as unreadable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ComTypes.h"

// One "item" element of the file.
struct SStoredUploadItem {
  Platform::WString strVid;
  Platform::WString strMd5;
  Platform::WString strSha1;
  Platform::WString strCheckKey;
  Platform::WString strServerName;
  LONG nServerPort = 0;  // -1 when the element had none
  Platform::WString strFid;
  LONG nStatus = 0;                // -1 when the element had none
  Platform::WString strErrorCode;  // stored only at status 2
  Platform::WString strFilePath;   // exact, also where UTF-8 cannot carry it
  // The file's size and modification time when it was queued; -1 when unknown (never stored).
  std::int64_t llFileSize = -1;
  std::int64_t llFileTime = -1;
};

// The list file's text, built one record at a time, so that a long list needs no second copy
// of its records while it is saved. The text is what CUploadListFile::BuildText gives for the
// same records in the same order.
class CUploadListText {
 public:
  // |nExpectedItems| only sizes the buffer.
  explicit CUploadListText(std::size_t nExpectedItems = 0);
  CUploadListText(const CUploadListText&) = delete;
  CUploadListText& operator=(const CUploadListText&) = delete;

  void Add(const SStoredUploadItem& item);
  // The whole document; the builder is empty afterwards.
  std::string Take();

 private:
  std::string m_strItems;
  std::string m_strScratch;
  std::size_t m_nItems = 0;
};

class CUploadListFile {
 public:
  // Files above this are refused before they are read.
  static constexpr std::int64_t kMaxFileBytes = 64ll * 1024 * 1024;
  // Element nesting (the list file itself needs 3) and elements plus attributes in all.
  static constexpr int kMaxNesting = 100;
  static constexpr std::size_t kMaxNodes = 2'000'000;

  enum class EFileState {
    Missing,     // no file at the path
    Readable,    // a list file (it may hold no items)
    Unreadable,  // something else: not XML, truncated, no "list" element, too big, unreadable
    NotAFile,    // a folder or another kind of entry
  };

  // The account |strUserId|'s list file under the app data folder |appData| (which ends in a
  // separator): "xml", "0", "KWUploadFile<id>.xml".
  static Platform::WString PathFor(Platform::WStringView appData, Platform::WStringView userId);
  // Makes the two folders of the list file |path| ("xml" and "0"), owner-only (they hold check
  // keys), narrowing them where they exist wider. True when both are folders afterwards.
  static bool MakeFolders(Platform::WStringView path);

  // The document text for |items|, in order. True.
  static bool BuildText(const std::vector<SStoredUploadItem>& items, std::string& strText);

  // Writes the document for |items| to |path|: the old file stays whole unless the new one is
  // written completely, and the file is readable by its owner only.
  static bool Save(Platform::WStringView path, const std::vector<SStoredUploadItem>& items);

  // Reads the list file at |path| into |items| (replaced), in document order, duplicates kept.
  // False, and |items| empty, when the file is missing or unreadable.
  static bool Load(Platform::WStringView path, std::vector<SStoredUploadItem>& items);
  // The same for a document held in memory.
  static bool LoadText(std::string_view text, std::vector<SStoredUploadItem>& items);

  static EFileState Check(Platform::WStringView path);

  // Before a save replaces |path|: an existing file that is not a readable list file is renamed
  // to "<path>.bad.<YYYYMMDD-HHMMSS>" (plus "-N" when that name is taken) and logged, so that a
  // save never silently destroys it. True when a save may write |path|: nothing was there, a list
  // file is there, or the unreadable file was moved aside (its new path in |pAsidePath|).
  static bool KeepAsideIfUnreadable(Platform::WStringView path,
                                    Platform::WString* pAsidePath = nullptr);

  // "ServerPort" and "Status": strtoul base 10 as a 32-bit unsigned long, whatever the
  // platform's width: leading white space and a sign are taken, digits count up to the first
  // other character (none gives 0), a magnitude beyond 32 bits gives 4294967295. The result is
  // that value's 32 bits as a signed number, so "4294967496" reads -1, never 200. A missing
  // attribute (null) gives -1.
  static LONG ParseUnsigned32(const char* pszText);

  // Whether TinyXML can parse |text| within the nesting and node bounds. Only well-formed UTF-8
  // passes, and only markup whose extent this scanner and TinyXML agree on.
  static bool IsWithinBounds(std::string_view text);
};
