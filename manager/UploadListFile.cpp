#include "manager/UploadListFile.h"

#include <tinyxml.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "host/Basalt.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/PrivateFile.h"

namespace {

constexpr const OLECHAR* kLoadMethod = OLESTR("CUploadListFile::Load");
constexpr const OLECHAR* kAsideMethod = OLESTR("CUploadListFile::KeepAsideIfUnreadable");

// The list file's element and attribute names.
constexpr const char* kList = "list";
constexpr const char* kItem = "item";
constexpr const char* kVid = "Vid";
constexpr const char* kMd5 = "Md5";
constexpr const char* kSha1 = "Sha1";
constexpr const char* kCheckKey = "CheckKey";
constexpr const char* kServerName = "ServerName";
constexpr const char* kServerPort = "ServerPort";
constexpr const char* kFid = "Fid";
constexpr const char* kStatus = "Status";
constexpr const char* kErrorCode = "ErrorCode";
constexpr const char* kFilePath = "FilePath";
constexpr const char* kFileSize = "FileSize";
constexpr const char* kFileTime = "FileTime";
// The path's exact UTF-16 code units, four hex digits each, beside a "FilePath" that cannot carry
// them (a Linux name that is not UTF-8, a Windows name with a lone surrogate).
constexpr const char* kFilePathUnits = "FilePathUtf16";

constexpr LONG kFailedStatus = 2;
// More than any list element needs; TinyXML checks each new attribute against all earlier ones.
constexpr int kMaxAttributes = 64;

// Also takes vertical tab and form feed, which XML itself does not count as white space but C's
// isspace does.
bool IsXmlSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || IsDigit(c) || c == '-' || c == '.' || c == ':';
}

// Well-formed UTF-8 without NUL: no overlong forms, surrogates or values above U+10FFFF.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one decoder, read as a whole
bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The text later goes to TinyXML as a C string, so a NUL would end the parse early while the
    // scanner read on.
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = 0;
    std::uint32_t cp = 0;
    // C0 and C1 could only start overlong two-byte forms, so the range begins at C2. For E2 82 AC,
    // n is 2 and cp goes 0x2, 0x82, 0x20AC.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07u;
    } else {
      return false;
    }
    // A sequence needs n + 1 bytes from i on, so one cut off by the end of the text is refused
    // before the loop reads past it.
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0u) != 0x80u) return false;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    // The lead byte alone can't rule these out: E0 80 80 decodes to 0, ED A0 80 to the surrogate
    // 0xD800 and F4 90 80 80 to 0x110000.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// Walks the markup the way TinyXML's parser does, without recursion, and refuses whatever would
// let the two disagree on where a tag, value or comment ends: bytes above ASCII in markup,
// numeric character references that are not complete, odd declarations. Within what it accepts,
// its nesting is TinyXML's, so the parser's recursion stays bounded.
class CBoundsScanner {
 public:
  explicit CBoundsScanner(std::string_view text) : m_text(text) {}

  // Each pass consumes at least one byte, so the walk ends. Elements still open at the end are not
  // refused here, so true does not mean the document is complete; LoadText still has to ask the
  // parser for its error.
  bool Run() {
    if (!IsValidUtf8(m_text)) return false;
    if (m_text.substr(0, 3) == "\xEF\xBB\xBF") m_pos = 3;
    while (m_pos < m_text.size()) {
      if (_At(m_pos) != '<') {
        if (!_Text()) return false;
        continue;
      }
      if (!_Markup()) return false;
      // Tested after each piece of markup, which also covers the text run before it.
      if (m_nNodes > CUploadListFile::kMaxNodes) return false;
    }
    return true;
  }

 private:
  unsigned char _At(std::size_t i) const {
    return i < m_text.size() ? static_cast<unsigned char>(m_text[i]) : 0;
  }
  bool _StartsWith(std::string_view prefix, bool bIgnoreCase = false) const {
    if (m_text.size() - m_pos < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      unsigned char a = _At(m_pos + i);
      unsigned char b = static_cast<unsigned char>(prefix[i]);
      if (bIgnoreCase) {
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
      }
      if (a != b) return false;
    }
    return true;
  }
  void _SkipSpace() {
    while (m_pos < m_text.size() && IsXmlSpace(_At(m_pos))) ++m_pos;
  }
  // Moves past the first |end| after the |nOpening| bytes that start the construct; false when
  // there is none. "<!-->" does not close the comment it opens.
  bool _SkipPast(std::size_t nOpening, std::string_view end) {
    const std::size_t found = m_text.find(end, m_pos + nOpening);
    if (found == std::string_view::npos) return false;
    m_pos = found + end.size();
    ++m_nNodes;
    return true;
  }
  std::string_view _Name() {
    const std::size_t start = m_pos;
    if (!IsNameStart(_At(m_pos))) return {};
    while (m_pos < m_text.size() && IsNameChar(_At(m_pos))) ++m_pos;
    return m_text.substr(start, m_pos - start);
  }
  // At '&'. TinyXML takes "&#" up to the next ';' anywhere in the document, so only a complete
  // reference may pass.
  bool _Reference() {
    if (_At(m_pos + 1) != '#') {
      ++m_pos;
      return true;
    }
    std::size_t i = m_pos + 2;
    const bool bHex = _At(i) == 'x';
    if (bHex) ++i;
    while (bHex ? IsHexDigit(_At(i)) : IsDigit(_At(i))) ++i;
    if (_At(i) != ';' || (!bHex && i == m_pos + 2)) return false;
    m_pos = i + 1;
    return true;
  }
  bool _Text() {
    while (m_pos < m_text.size() && _At(m_pos) != '<') {
      if (_At(m_pos) == '&') {
        if (!_Reference()) return false;
      } else {
        ++m_pos;
      }
    }
    ++m_nNodes;
    return true;
  }
  bool _Markup() {
    if (_StartsWith("<?xml", true)) return _Declaration();
    if (_StartsWith("<!--")) return _SkipPast(4, "-->");
    if (_StartsWith("<![CDATA[")) return _SkipPast(9, "]]>");
    if (_StartsWith("</") && !m_vecOpen.empty()) return _EndTag();
    const unsigned char next = _At(m_pos + 1);
    if (IsNameStart(next)) return _StartTag();
    // TinyXML reads any name byte from DEL up as a letter; names here are ASCII letters.
    if (next >= 0x7F) return false;
    return _SkipPast(1, ">");  // "<!DOCTYPE", "<?pi", "< x": up to the first '>'
  }
  bool _Declaration() {
    m_pos += 5;
    for (;;) {
      _SkipSpace();
      if (_At(m_pos) == '>') break;
      if (_StartsWith("?>")) {
        ++m_pos;
        break;
      }
      if (_Name().empty()) return false;
      _SkipSpace();
      if (_At(m_pos) != '=') return false;
      ++m_pos;
      _SkipSpace();
      const unsigned char quote = _At(m_pos);
      if (quote != '"' && quote != '\'') return false;
      ++m_pos;
      // Plain values only: TinyXML skips over unknown names up to a space, so a value with a
      // space or a quote in it could start a value of its own there.
      while (IsNameChar(_At(m_pos))) ++m_pos;
      if (_At(m_pos) != quote) return false;
      ++m_pos;
    }
    ++m_pos;
    ++m_nNodes;
    return true;
  }
  bool _StartTag() {
    ++m_pos;
    const std::string_view name = _Name();
    int nAttributes = 0;
    for (;;) {
      _SkipSpace();
      const unsigned char c = _At(m_pos);
      if (c == '/') {
        if (_At(m_pos + 1) != '>') return false;
        m_pos += 2;
        ++m_nNodes;
        // An empty element is a level of the tree too.
        return m_vecOpen.size() < static_cast<std::size_t>(CUploadListFile::kMaxNesting);
      }
      if (c == '>') {
        ++m_pos;
        ++m_nNodes;
        m_vecOpen.push_back(name);
        return m_vecOpen.size() <= static_cast<std::size_t>(CUploadListFile::kMaxNesting);
      }
      if (++nAttributes > kMaxAttributes || !_Attribute()) return false;
    }
  }
  // NOLINTNEXTLINE(readability-function-cognitive-complexity): one production of the grammar
  bool _Attribute() {
    if (_Name().empty()) return false;
    _SkipSpace();
    if (_At(m_pos) != '=') return false;
    ++m_pos;
    _SkipSpace();
    const unsigned char quote = _At(m_pos);
    if (quote == '"' || quote == '\'') {
      ++m_pos;
      while (m_pos < m_text.size() && _At(m_pos) != quote) {
        if (_At(m_pos) == '&') {
          if (!_Reference()) return false;
        } else {
          ++m_pos;
        }
      }
      if (m_pos >= m_text.size()) return false;
      ++m_pos;
    } else {
      const std::size_t start = m_pos;
      for (unsigned char c = _At(m_pos); c != 0 && !IsXmlSpace(c) && c != '/' && c != '>';
           c = _At(m_pos)) {
        if (c == '"' || c == '\'') return false;
        ++m_pos;
      }
      if (m_pos == start || m_pos >= m_text.size()) return false;
    }
    ++m_nNodes;
    return true;
  }
  bool _EndTag() {
    m_pos += 2;
    const std::string_view name = _Name();
    if (name.empty() || name != m_vecOpen.back()) return false;
    _SkipSpace();
    if (_At(m_pos) != '>') return false;
    ++m_pos;
    m_vecOpen.pop_back();
    return true;
  }

  std::string_view m_text;
  // Never moves beyond m_text.size(), which the subtraction in _StartsWith relies on.
  std::size_t m_pos = 0;
  // Text runs, comments, declarations, elements and attributes all count; matched end tags do not.
  std::size_t m_nNodes = 0;
  // Names of the open elements, outermost first. They are views into m_text, so the scanned text
  // must outlive the scanner.
  std::vector<std::string_view> m_vecOpen;
};

std::string ToUtf8(const Platform::WString& str) {
  return Utf8FromWS(str.c_str(), static_cast<int>(str.size()));
}

// A missing attribute and an empty one both come back as an empty string.
Platform::WString TextOf(const TiXmlElement* pElement, const char* pszName) {
  const char* pszValue = pElement->Attribute(pszName);
  return pszValue != nullptr ? Utf8ToWS(pszValue) : Platform::WString();
}

// A non-negative decimal number; -1 when missing or anything else.
std::int64_t NonNegativeOf(const TiXmlElement* pElement, const char* pszName) {
  // Stricter than ParseUnsigned32: a sign, a space or an empty value gives -1.
  const char* p = pElement->Attribute(pszName);
  if (p == nullptr || *p == 0) return -1;
  std::int64_t llValue = 0;
  for (; *p != 0; ++p) {
    if (!IsDigit(static_cast<unsigned char>(*p))) return -1;
    const int d = *p - '0';
    // Tests before multiplying, since signed overflow is undefined. With 922337203685477580 so
    // far, a 7 still fits and gives INT64_MAX, while an 8 gives -1.
    if (llValue > (INT64_MAX - d) / 10) return -1;
    llValue = llValue * 10 + d;
  }
  return llValue;
}

// LoadFile's reading of line ends: CR LF and a lone CR become LF.
std::string NormaliseLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Skips the LF of a pair, so CR LF CR turns into two LFs, not three.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// On failure strOut may hold part of the file, so it must not be used then.
bool ReadWholeFile(Platform::WStringView path, std::string& strOut) {
  Platform::CFile file;
  if (!file.Open(path, Platform::FileMode::Read)) return false;
  const std::int64_t llSize = file.Size();
  if (llSize > CUploadListFile::kMaxFileBytes) {
    LogToFile(OLESTR("[info][%s] %s holds %lld bytes, more than a list file may"), kLoadMethod,
              path, static_cast<long long>(llSize));
    return false;
  }
  strOut.clear();
  char buffer[64 * 1024];
  for (;;) {
    const std::int64_t n = file.Read(buffer, sizeof(buffer));
    if (n < 0) return false;
    if (n == 0) return true;
    // A file that grows while it is read is held to the same bound.
    if (static_cast<std::int64_t>(strOut.size()) + n > CUploadListFile::kMaxFileBytes) {
      return false;
    }
    strOut.append(buffer, static_cast<std::size_t>(n));
  }
}

// "FilePath" stands for the path only when UTF-8 carries it unchanged.
bool NeedsExactUnits(const Platform::WString& strPath) {
  return Utf8ToWS(ToUtf8(strPath).c_str()) != strPath;
}

std::string UnitsToHex(const Platform::WString& strPath) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(strPath.size() * 4);
  for (const OLECHAR ch : strPath) {
    const auto unit = static_cast<std::uint16_t>(ch);
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xFu];
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The exact path of an element; its "FilePath" when the units are missing, malformed or name
// another path than "FilePath" does (a reader edited one of them).
Platform::WString FilePathOf(const TiXmlElement* pElement) {
  Platform::WString strPath = TextOf(pElement, kFilePath);
  const char* pszUnits = pElement->Attribute(kFilePathUnits);
  if (pszUnits == nullptr) return strPath;
  const std::string_view hex(pszUnits);
  if (hex.empty() || hex.size() % 4 != 0) return strPath;
  Platform::WString strExact;
  strExact.reserve(hex.size() / 4);
  for (std::size_t i = 0; i < hex.size(); i += 4) {
    std::uint32_t unit = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int d = HexValue(hex[i + k]);
      if (d < 0) return strPath;
      unit = (unit << 4) | static_cast<std::uint32_t>(d);
    }
    if (unit == 0) return strPath;
    strExact += static_cast<OLECHAR>(unit);
  }
  if (Utf8ToWS(ToUtf8(strExact).c_str()) != strPath) return strPath;
  return strExact;
}

Platform::WString TwoDigits(int n) { return Platform::Format(OLESTR("%02d"), n); }

// The document around the items, byte for byte as TinyXML prints it (four spaces a level).
constexpr std::string_view kTextHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<tarvex name=\"\" version=\"110\">\n";
constexpr std::string_view kEmptyList = "    <list />\n";
constexpr std::string_view kListOpen = "    <list>\n";
constexpr std::string_view kListClose = "    </list>\n";
constexpr std::string_view kTextTail = "</tarvex>\n";
// A typical item's line: enough that the text is rarely copied as it grows.
constexpr std::size_t kItemBytesGuess = 448;

// One "item" element appended to a document's text, its attributes in the order they are
// given, each encoded and quoted as TiXmlAttribute prints it.
class CItemWriter {
 public:
  CItemWriter(std::string& strText, std::string& strScratch)
      : m_strText(strText), m_strScratch(strScratch) {
    m_strText += "        <";
    m_strText += kItem;
  }
  CItemWriter(const CItemWriter&) = delete;
  CItemWriter& operator=(const CItemWriter&) = delete;
  ~CItemWriter() { m_strText += " />\n"; }

  void Text(const char* pszName, const std::string& strValue) {
    m_strScratch.clear();
    TiXmlBase::EncodeString(strValue, &m_strScratch);
    // TinyXML picks the quote by the raw value, though the encoded one never holds either.
    const char cQuote = strValue.find('"') == std::string::npos ? '"' : '\'';
    m_strText += ' ';
    m_strText += pszName;
    m_strText += '=';
    m_strText += cQuote;
    m_strText += m_strScratch;
    m_strText += cQuote;
  }

 private:
  std::string& m_strText;
  std::string& m_strScratch;
};

}  // namespace

Platform::WString CUploadListFile::PathFor(Platform::WStringView appData,
                                           Platform::WStringView userId) {
  Platform::WString strPath(appData);
  strPath += OLESTR("xml");
  strPath += Platform::kPathSeparator;
  strPath += OLESTR("0");
  strPath += Platform::kPathSeparator;
  strPath += OLESTR("KWUploadFile");
  strPath += userId;
  strPath += OLESTR(".xml");
  return strPath;
}

bool CUploadListFile::MakeFolders(Platform::WStringView path) {
  const std::size_t nFolderEnd = path.find_last_of(Platform::kPathSeparators);
  if (nFolderEnd == Platform::WStringView::npos) return false;
  const Platform::WStringView folder = path.substr(0, nFolderEnd);
  const std::size_t nParentEnd = folder.find_last_of(Platform::kPathSeparators);
  if (nParentEnd == Platform::WStringView::npos) return false;
  // The parent first: narrowing the inner folder alone would leave the outer one open.
  return Platform::CreatePrivateDirectories(folder.substr(0, nParentEnd)) &&
         Platform::CreatePrivateDirectories(folder);
}

CUploadListText::CUploadListText(std::size_t nExpectedItems) {
  m_strItems.reserve(kTextHead.size() + kListOpen.size() + nExpectedItems * kItemBytesGuess +
                     kListClose.size() + kTextTail.size());
  m_strItems += kTextHead;
}

void CUploadListText::Add(const SStoredUploadItem& item) {
  // Written straight out as TinyXML's printer lays it out: a whole document of a long list
  // costs many times the text in nodes, all at once, on every save.
  if (m_nItems++ == 0) m_strItems += kListOpen;
  CItemWriter writer(m_strItems, m_strScratch);
  writer.Text(kVid, ToUtf8(item.strVid));
  writer.Text(kMd5, ToUtf8(item.strMd5));
  writer.Text(kSha1, ToUtf8(item.strSha1));
  writer.Text(kCheckKey, ToUtf8(item.strCheckKey));
  writer.Text(kServerName, ToUtf8(item.strServerName));
  writer.Text(kServerPort, std::to_string(static_cast<int>(item.nServerPort)));
  writer.Text(kFid, ToUtf8(item.strFid));
  writer.Text(kStatus, std::to_string(static_cast<int>(item.nStatus)));
  if (item.nStatus == kFailedStatus) writer.Text(kErrorCode, ToUtf8(item.strErrorCode));
  writer.Text(kFilePath, ToUtf8(item.strFilePath));
  if (NeedsExactUnits(item.strFilePath)) writer.Text(kFilePathUnits, UnitsToHex(item.strFilePath));
  if (item.llFileSize >= 0) writer.Text(kFileSize, std::to_string(item.llFileSize));
  if (item.llFileTime >= 0) writer.Text(kFileTime, std::to_string(item.llFileTime));
}

std::string CUploadListText::Take() {
  m_strItems += m_nItems == 0 ? kEmptyList : kListClose;
  m_strItems += kTextTail;
  std::string strText = std::move(m_strItems);
  m_strItems.clear();
  m_strItems += kTextHead;
  m_nItems = 0;
  return strText;
}

bool CUploadListFile::BuildText(const std::vector<SStoredUploadItem>& items, std::string& strText) {
  CUploadListText text(items.size());
  for (const SStoredUploadItem& item : items) text.Add(item);
  strText = text.Take();
  return true;
}

// The whole text is built before the path is touched, so a failure there leaves the old file
// alone. This does not call KeepAsideIfUnreadable.
bool CUploadListFile::Save(Platform::WStringView path,
                           const std::vector<SStoredUploadItem>& items) {
  std::string strText;
  if (!BuildText(items, strText)) return false;
  return Platform::WritePrivateFile(path, strText);
}

bool CUploadListFile::LoadText(std::string_view text, std::vector<SStoredUploadItem>& items) {
  items.clear();
  const std::string strText = NormaliseLineEnds(text);
  if (!IsWithinBounds(strText)) return false;
  TiXmlDocument doc;
  doc.Parse(strText.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  if (doc.Error()) return false;
  const TiXmlElement* pRoot = doc.FirstChildElement();
  if (pRoot == nullptr) return false;
  const TiXmlElement* pList = pRoot->FirstChildElement(kList);
  if (pList == nullptr) return false;
  for (const TiXmlElement* pItem = pList->FirstChildElement(kItem); pItem != nullptr;
       pItem = pItem->NextSiblingElement(kItem)) {
    SStoredUploadItem item;
    item.strFilePath = FilePathOf(pItem);
    item.strVid = TextOf(pItem, kVid);
    item.strMd5 = TextOf(pItem, kMd5);
    item.strSha1 = TextOf(pItem, kSha1);
    item.strCheckKey = TextOf(pItem, kCheckKey);
    item.strServerName = TextOf(pItem, kServerName);
    item.nServerPort = ParseUnsigned32(pItem->Attribute(kServerPort));
    item.strFid = TextOf(pItem, kFid);
    item.nStatus = ParseUnsigned32(pItem->Attribute(kStatus));
    item.strErrorCode = TextOf(pItem, kErrorCode);
    item.llFileSize = NonNegativeOf(pItem, kFileSize);
    item.llFileTime = NonNegativeOf(pItem, kFileTime);
    items.push_back(std::move(item));
  }
  return true;
}

bool CUploadListFile::Load(Platform::WStringView path, std::vector<SStoredUploadItem>& items) {
  // Needed here too, because a failed read returns before LoadText can clear the records.
  items.clear();
  std::string strText;
  if (!ReadWholeFile(path, strText)) return false;
  return LoadText(strText, items);
}

// Reads and parses the whole file and throws the records away, so it costs as much as a load.
CUploadListFile::EFileState CUploadListFile::Check(Platform::WStringView path) {
  switch (Platform::PathKindOf(path)) {
    case Platform::PathKind::Missing:
      return EFileState::Missing;
    case Platform::PathKind::RegularFile: {
      std::vector<SStoredUploadItem> items;
      return Load(path, items) ? EFileState::Readable : EFileState::Unreadable;
    }
    default:
      return EFileState::NotAFile;
  }
}

bool CUploadListFile::KeepAsideIfUnreadable(Platform::WStringView path,
                                            Platform::WString* pAsidePath) {
  // Cleared first, so after a true result a non-empty path tells the caller that a file was moved.
  if (pAsidePath != nullptr) pAsidePath->clear();
  const EFileState state = Check(path);
  if (state == EFileState::Missing || state == EFileState::Readable) return true;
  if (state == EFileState::NotAFile) {
    LogToFile(OLESTR("[info][%s] %s is not a file; the list is not saved there"), kAsideMethod,
              path);
    return false;
  }
  const Platform::LocalTime now = Platform::NowLocal();
  const Platform::WString strStamp = Platform::Format(OLESTR("%04d"), now.year) +
                                     TwoDigits(now.month) + TwoDigits(now.day) + OLESTR("-") +
                                     TwoDigits(now.hour) + TwoDigits(now.min) + TwoDigits(now.sec);
  const Platform::WString strBase = Platform::WString(path) + OLESTR(".bad.") + strStamp;
  // Tries the plain name, then "-1" to "-999". A name taken by any kind of entry is passed over.
  for (int n = 0; n < 1000; ++n) {
    const Platform::WString strAside =
        n == 0 ? strBase : strBase + Platform::Format(OLESTR("-%d"), n);
    if (Platform::PathKindOf(strAside) != Platform::PathKind::Missing) continue;
    // A failed rename ends the search instead of trying further names; the result is then false.
    if (!Platform::RenameFile(path, strAside)) break;
    LogToFile(OLESTR("[info][%s] %s is not a readable list file; kept as %s"), kAsideMethod, path,
              strAside);
    if (pAsidePath != nullptr) *pAsidePath = strAside;
    return true;
  }
  LogToFile(OLESTR("[info][%s] %s is not a readable list file and could not be kept aside"),
            kAsideMethod, path);
  return false;
}

LONG CUploadListFile::ParseUnsigned32(const char* pszText) {
  if (pszText == nullptr) return -1;
  const auto* p = reinterpret_cast<const unsigned char*>(pszText);
  while (IsXmlSpace(*p)) ++p;
  bool bNegative = false;
  if (*p == '+' || *p == '-') {
    bNegative = *p == '-';
    ++p;
  }
  // So an empty attribute reads as 0, while a missing one reads as -1.
  if (!IsDigit(*p)) return 0;
  std::uint64_t ullValue = 0;
  bool bOverflow = false;
  for (; IsDigit(*p); ++p) {
    // Further digits are passed over without adding them, so the 64-bit value can't wrap round and
    // look small again.
    if (bOverflow) continue;
    ullValue = ullValue * 10 + static_cast<std::uint64_t>(*p - '0');
    bOverflow = ullValue > UINT32_MAX;
  }
  // Stays at the maximum on overflow, whatever the sign, and so returns -1.
  std::uint32_t nValue = UINT32_MAX;
  if (!bOverflow) {
    nValue = static_cast<std::uint32_t>(ullValue);
    // Negates modulo 2^32: "-1" becomes 4294967295 and returns as -1, so a -1 written by BuildText
    // survives the round trip.
    if (bNegative) nValue = 0u - nValue;
  }
  return static_cast<LONG>(nValue);
}

// Each call needs a new scanner, as Run leaves its position and counts where they ended.
bool CUploadListFile::IsWithinBounds(std::string_view text) { return CBoundsScanner(text).Run(); }
