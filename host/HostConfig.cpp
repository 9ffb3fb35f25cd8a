/*
 * Builds the host's configuration from built-in defaults, an optional JSON document and the
 * environment, then serves it through locked getters and setters. LoadFile checks and reads the
 * file and LoadText takes text directly; both end in _Load, where ParseObject vets the JSON and
 * CConfigParser overlays it on a fresh set of defaults. The finished data is swapped in by _Apply
 * under m_lock, so readers see the old state or the new one, not a mixture. Failed loads and Reset
 * also go through _Apply, so nothing from an earlier load or setter call survives them. CHostLog
 * is reconfigured after m_lock is released.
 */
#include "host/HostConfig.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "host/HostLog.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace Host {
namespace {

constexpr const char* kConfigEnv = "TARVEX_CONFIG";
constexpr const char* kSkeyEnv = "TARVEX_SKEY";
// 16 MiB, or 16777216 bytes; a file of exactly this size is still accepted. ReadWholeFile applies
// the limit, so text given to LoadText is not measured against it.
constexpr std::int64_t kMaxConfigBytes = std::int64_t{16} * 1024 * 1024;
// Far more than the layout needs, far less than the parser's own limit.
constexpr int kMaxConfigDepth = 64;

// "/data" becomes "/data/" and "/data/" stays as it is. Empty text becomes "/", the root folder,
// which is why Apply and SetAppDataPath handle an empty path before they call this.
std::string EnsureTrailingSeparator(std::string strPath) {
  if (strPath.empty() || strPath.back() != '/') strPath.push_back('/');
  return strPath;
}

// "section.key" names for problem reports.
std::string DottedName(const std::string& strParent, const std::string& strChild) {
  std::string strName = strParent;
  strName += '.';
  strName += strChild;
  return strName;
}

// Only composes a path and creates no folder. With XDG_DATA_HOME set to "/data" the result is
// "/data/tarvex/"; otherwise a home of "/home/u" gives "/home/u/.local/share/tarvex/", and without
// a home the temporary folder is used.
std::string DefaultAppData() {
  // XDG asks to ignore relative locations.
  const std::optional<std::string> xdg = Platform::GetEnv("XDG_DATA_HOME");
  if (xdg && !xdg->empty() && xdg->front() == '/') {
    return EnsureTrailingSeparator(*xdg) + "tarvex/";
  }
  const std::string home = Platform::Utf16ToUtf8(Platform::HomeDirectory());
  if (!home.empty()) return EnsureTrailingSeparator(home) + ".local/share/tarvex/";
  return EnsureTrailingSeparator(Platform::Utf16ToUtf8(Platform::TempDirectory())) + "tarvex/";
}

// The configuration's problems go to the log that is active before the new configuration
// applies, and always to standard error: a broken file usually means logging is off.
void ReportProblem(const std::string& strText) {
  // The text is passed as an argument, not as the format, so a percent sign in a file name is
  // printed literally.
  std::fprintf(stderr, "tarvex: %s\n", strText.c_str());
  CHostLog::Instance().WriteLine(Platform::Utf8ToUtf16("[ERROR][CHostConfig] " + strText));
}

// Reads members into |data|; a member of the wrong type is reported by name (never by value)
// and keeps its default.
class CConfigParser {
 public:
  explicit CConfigParser(std::string strSource) : m_strSource(std::move(strSource)) {}

  // |data| is a deduced type because CHostConfig::SData is private and cannot be named here.
  // |root| must be an object, as ParseObject ensures: looking up a member by name on an array or a
  // number is an error in the JSON library. A missing member comes back as a null value, so the
  // readers below treat absent and an explicit null alike.
  void Apply(const Json::Value& root, auto& data) {
    _ReadUrls(root["urls"], data.mapUrls);
    _ReadNumberSections(root["config"], "config", data.mapConfig);
    _ReadNumberSections(root["settings"], "settings", data.mapSettings);

    const Json::Value& login = root["login"];
    // The type is checked before the members are looked up, so "login": 5 costs one problem report
    // and leaves the whole group at its defaults.
    if (_CheckObject(login, "login")) {
      _ReadUInt(login["uin"], "login.uin", data.login.dwUin);
      _ReadText(login["skey"], "login.skey", data.login.strSkey);
      _ReadText(login["login_type"], "login.login_type", data.login.strLoginType);
    }
    const Json::Value& client = root["client"];
    if (_CheckObject(client, "client")) {
      _ReadUInt(client["version"], "client.version", data.client.dwVersion);
      _ReadUInt(client["protocol_version"], "client.protocol_version",
                data.client.dwProtocolVersion);
      // Read into a wider variable so that the range can be tested before narrowing. 255 is
      // stored; 256 is reported and the default kept, where a plain cast would have turned it into
      // 0.
      DWORD dwOs = data.client.byOsVersion;
      if (_ReadUInt(client["os"], "client.os", dwOs)) {
        if (dwOs <= std::numeric_limits<BYTE>::max()) {
          data.client.byOsVersion = static_cast<BYTE>(dwOs);
        } else {
          _Problem("client.os is out of range");
        }
      }
    }
    // Held apart from |data| so that an empty string leaves the default folder in place instead of
    // replacing it.
    std::string strAppData;
    if (_ReadText(root["app_data"], "app_data", strAppData) && !strAppData.empty()) {
      data.strAppData = EnsureTrailingSeparator(strAppData);
    }
    const Json::Value& log = root["log"];
    if (_CheckObject(log, "log")) {
      _ReadBool(log["enabled"], "log.enabled", data.bLogEnabled);
      // Stored as given, even when empty; _Apply and GetLogFile work out the default name from the
      // application folder.
      _ReadText(log["file"], "log.file", data.strLogFile);
    }
    const Json::Value& report = root["report"];
    if (_CheckObject(report, "report")) {
      _ReadText(report["file"], "report.file", data.strReportFile);
    }
    _ReadBool(root["online"], "online", data.bOnline);
  }

  // Reported once the new configuration applies, so that its own log receives them.
  const std::vector<std::string>& Problems() const { return m_problems; }

 private:
  // Collects rather than reports, because the log that should receive these lines is not
  // configured until _Apply has run.
  void _Problem(const std::string& strWhat) { m_problems.push_back(m_strSource + ": " + strWhat); }

  // False has two meanings for the caller, absent or wrong type, but only the wrong type leaves a
  // problem behind. Callers skip the group in both cases.
  bool _CheckObject(const Json::Value& v, const std::string& strName) {
    if (v.isNull()) return false;
    if (v.isObject()) return true;
    _Problem(strName + " is not an object; ignored");
    return false;
  }

  // Returns true only when |dwOut| was written, so a caller may pass a field that already holds
  // its default.
  bool _ReadUInt(const Json::Value& v, const std::string& strName, DWORD& dwOut) {
    if (v.isNull()) return false;
    if (v.isBool()) {
      dwOut = v.asBool() ? 1 : 0;
      return true;
    }
    // 4294967295 passes; -1, 1.5 and 4294967296 do not and are reported below. The test must come
    // before asUInt, which throws on a value outside its range.
    if (v.isIntegral() && v.isUInt()) {
      dwOut = v.asUInt();
      return true;
    }
    _Problem(strName + " is not an unsigned 32-bit number; ignored");
    return false;
  }

  bool _ReadText(const Json::Value& v, const std::string& strName, std::string& strOut) {
    if (v.isNull()) return false;
    // Tested explicitly because asString would also convert numbers: 123 is reported here and not
    // taken as "123".
    if (v.isString()) {
      strOut = v.asString();
      return true;
    }
    _Problem(strName + " is not text; ignored");
    return false;
  }

  bool _ReadBool(const Json::Value& v, const std::string& strName, bool& bOut) {
    if (v.isNull()) return false;
    if (v.isBool()) {
      bOut = v.asBool();
      return true;
    }
    if (v.isIntegral()) {
      // Numbers are accepted as flags too: 0 is false, while 1 or -1 is true.
      bOut = v.asLargestInt() != 0;
      return true;
    }
    _Problem(strName + " is not true or false; ignored");
    return false;
  }

  // Entries stand alone: one of the wrong type is reported under its key and the others are still
  // stored. An empty template is stored as well, and GetUrl then returns the same empty text as
  // for an unknown key.
  void _ReadUrls(const Json::Value& urls, std::map<std::string, std::string>& mapOut) {
    if (!_CheckObject(urls, "urls")) return;
    for (const std::string& strKey : urls.getMemberNames()) {
      std::string strTemplate;
      if (_ReadText(urls[strKey], "urls." + strKey, strTemplate)) mapOut[strKey] = strTemplate;
    }
  }

  // Two levels deep: {"config": {"A": {"B": 7}}} sets mapOut["A"]["B"] to 7, and a bad value there
  // is reported as "config.A.B". A bad section or value is skipped without stopping the rest.
  void _ReadNumberSections(const Json::Value& sections, const std::string& strName,
                           std::map<std::string, std::map<std::string, DWORD>>& mapOut) {
    if (!_CheckObject(sections, strName)) return;
    for (const std::string& strSection : sections.getMemberNames()) {
      const Json::Value& section = sections[strSection];
      const std::string strSectionName = DottedName(strName, strSection);
      if (!_CheckObject(section, strSectionName)) continue;
      for (const std::string& strKey : section.getMemberNames()) {
        DWORD dwValue = 0;
        if (_ReadUInt(section[strKey], DottedName(strSectionName, strKey), dwValue)) {
          // The section is created here, on the first accepted value, so a section with no usable
          // values leaves no entry.
          mapOut[strSection][strKey] = dwValue;
        }
      }
    }
  }

  std::string m_strSource;
  std::vector<std::string> m_problems;
};

// Line and column (from 1) of a byte offset, for error messages that must not quote the text.
std::pair<int, int> LineAndColumn(std::string_view text, std::ptrdiff_t nOffset) {
  int nLine = 1;
  int nColumn = 1;
  // An offset below zero counts as 0 and one past the end as the end, so the loop stays within the
  // text.
  const std::size_t nEnd = std::min<std::size_t>(text.size(), nOffset < 0 ? 0 : nOffset);
  for (std::size_t i = 0; i < nEnd; ++i) {
    if (text[i] == '\n') {
      ++nLine;
      nColumn = 1;
    } else {
      ++nColumn;
    }
  }
  return {nLine, nColumn};
}

// The offset of the first bracket that opens more than kMaxConfigDepth levels, or -1. The parser
// throws when nesting passes its own limit, and says nowhere where that was.
std::ptrdiff_t FindTooDeepNesting(std::string_view text) {
  int nDepth = 0;
  bool bInString = false;
  bool bEscaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    // Brackets inside a string are text and must not count as nesting. In "a\"[" the backslash
    // sets bEscaped, so the quote after it does not end the string and the bracket is still
    // ignored.
    if (bInString) {
      if (bEscaped) {
        bEscaped = false;
      } else if (ch == '\\') {
        bEscaped = true;
      } else if (ch == '"') {
        bInString = false;
      }
    } else if (ch == '"') {
      bInString = true;
    } else if (ch == '[' || ch == '{') {
      // The 64th open level is allowed; the bracket that would open the 65th is the one returned.
      if (++nDepth > kMaxConfigDepth) return static_cast<std::ptrdiff_t>(i);
    } else if ((ch == ']' || ch == '}') && nDepth > 0) {
      // Surplus closing brackets leave the depth at 0, and mismatched kinds are not noticed here.
      // Judging those is left to the parser.
      --nDepth;
    }
  }
  return -1;
}

// Parses |json| into |pRoot|. Nothing when it holds an object, else why not: a position and a
// reason that never quote the text.
std::optional<std::string> ParseObject(std::string_view json, Json::Value* pRoot) {
  // Must run before the parser, so that over-deep text gets a position in its message instead of
  // an exception without one.
  const std::ptrdiff_t nTooDeep = FindTooDeepNesting(json);
  if (nTooDeep >= 0) {
    const auto [nLine, nColumn] = LineAndColumn(json, nTooDeep);
    return Platform::Format("line %d, column %d: nested deeper than %d levels", nLine, nColumn,
                            kMaxConfigDepth);
  }
  Json::Reader reader;
  bool bParsed = false;
  try {
    // Takes a start and an end pointer, so the text needs no terminating zero. The last argument
    // tells the parser not to collect comments.
    bParsed = reader.parse(json.data(), json.data() + json.size(), *pRoot, false);
  } catch (const std::exception&) {
    return std::string("the parser gave up");  // its message may quote the input
  }
  if (bParsed) {
    // An empty result means success here. Text such as [1] can parse and still be refused, since
    // Apply looks members up by name.
    if (pRoot->isObject()) return {};
    return std::string("the top level is not an object");
  }
  const std::vector<Json::Reader::StructuredError> errors = reader.getStructuredErrors();
  if (errors.empty()) return std::string("not valid JSON");
  const auto [nLine, nColumn] = LineAndColumn(json, errors.front().offset_start);
  std::string strWhy = Platform::Format("line %d, column %d", nLine, nColumn);
  // Some reasons quote the offending token, which may be part of a secret.
  const std::string& strReason = errors.front().message;
  // One apostrophe drops the whole reason, even if it only surrounds punctuation; the position is
  // still reported.
  if (strReason.find('\'') == std::string::npos) strWhy += ": " + strReason;
  return strWhy;
}

// Gives nothing on any failure without saying which. An empty file is not a failure: it yields
// empty text, which goes on to the parser.
std::optional<std::string> ReadWholeFile(const std::string& strPathUtf8) {
  Platform::CFile file;
  if (!file.Open(Platform::Utf8ToUtf16(strPathUtf8), Platform::FileMode::Read)) return {};
  const std::int64_t llSize = file.Size();
  // Tested before the buffer is allocated, so an oversized file costs no memory.
  if (llSize < 0 || llSize > kMaxConfigBytes) return {};
  std::string strText(static_cast<std::size_t>(llSize), '\0');
  // A short read counts as failure, so a file that shrank after Size() is not parsed with zero
  // bytes at its end.
  if (file.Read(strText.data(), strText.size()) != llSize) return {};
  return strText;
}

}  // namespace

// The static is initialised once, and other threads making their first call wait until the load
// has finished.
CHostConfig& CHostConfig::Instance() {
  static CHostConfig s_config;
  return s_config;
}

// Runs while the static in Instance() is being initialised, so nothing reached from here may call
// CHostConfig::Instance(): re-entering that initialisation is undefined behaviour. CHostLog is a
// separate singleton first completed no later than this one, so it is also destroyed later.
CHostConfig::CHostConfig() : m_data(_Defaults()) { LoadFromEnvironment(); }

// A variable that is set but empty counts as unset. Having no file is a success and returns true;
// false comes only from a failed LoadFile.
bool CHostConfig::LoadFromEnvironment() {
  const std::optional<std::string> path = Platform::GetEnv(kConfigEnv);
  if (path && !path->empty()) return LoadFile(*path);
  _Apply(_Defaults());
  return true;
}

CHostConfig::SData CHostConfig::_Defaults() {
  SData data;
  data.strAppData = DefaultAppData();
  return data;
}

bool CHostConfig::LoadFile(const std::string& strPathUtf8) {
  // Checked before opening: opening a FIFO waits for a writer, a device may never end.
  const Platform::WString path = Platform::Utf8ToUtf16(strPathUtf8);
  if (!Platform::FileExists(path)) {
    ReportProblem("host configuration " + strPathUtf8 +
                  (Platform::DirectoryExists(path) ? " is a folder, not a regular file"
                                                   : " is missing or not a regular file") +
                  "; defaults kept");
    // Comes after the report on purpose: the defaults have logging off, so applying them first
    // would close the log before the line was written.
    _Apply(_Defaults());
    return false;
  }
  const std::optional<std::string> text = ReadWholeFile(strPathUtf8);
  if (!text) {
    ReportProblem("host configuration " + strPathUtf8 + " cannot be read; defaults kept");
    _Apply(_Defaults());
    return false;
  }
  return _Load(*text, "host configuration " + strPathUtf8);
}

bool CHostConfig::LoadText(std::string_view json) { return _Load(json, "host configuration text"); }

bool CHostConfig::_Load(std::string_view json, const std::string& strSource) {
  Json::Value root;
  if (const std::optional<std::string> strWhy = ParseObject(json, &root)) {
    ReportProblem(strSource + " is malformed (" + *strWhy + "); defaults kept");
    _Apply(_Defaults());
    return false;
  }
  // Starts from defaults, not from the current state, so a member missing from the new text does
  // not keep its previous value.
  SData data = _Defaults();
  CConfigParser parser(strSource);
  parser.Apply(root, data);
  _Apply(std::move(data));
  // Problems with single members do not fail the load; the members that were valid are in force
  // and the result is true.
  for (const std::string& strProblem : parser.Problems()) ReportProblem(strProblem);
  return true;
}

void CHostConfig::Reset() { _Apply(_Defaults()); }

// Every replacement of the whole state passes through here, which is how the environment's login
// key also reaches failed loads and Reset. A later SetLogin can replace that key until the next
// call.
void CHostConfig::_Apply(SData data) {
  const std::optional<std::string> skey = Platform::GetEnv(kSkeyEnv);
  if (skey && !skey->empty()) data.login.strSkey = *skey;
  // Both log values are taken out now because |data| is moved from below.
  const bool bLog = data.bLogEnabled;
  const std::string strLogFile =
      data.strLogFile.empty() ? data.strAppData + "tarvex.log" : data.strLogFile;
  {
    // The inner block frees m_lock before Configure, which takes the log's own lock and may open a
    // file. Getters are not held up by that, and the two locks are not nested.
    std::lock_guard<std::mutex> guard(m_lock);
    m_data = std::move(data);
  }
  CHostLog::Instance().Configure(bLog, strLogFile);
}

// Returns false and leaves *pdwValue untouched when section or key is unknown, so a caller can
// preset a fallback. A null |pdwValue| makes it a plain existence test.
bool CHostConfig::GetConfigValue(const std::string& strSection, const std::string& strKey,
                                 DWORD* pdwValue) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto section = m_data.mapConfig.find(strSection);
  if (section == m_data.mapConfig.end()) return false;
  const auto value = section->second.find(strKey);
  if (value == section->second.end()) return false;
  if (pdwValue != nullptr) *pdwValue = value->second;
  return true;
}

// Creates the section and key when they are new. The value lasts until the next load or Reset.
void CHostConfig::SetConfigValue(const std::string& strSection, const std::string& strKey,
                                 DWORD dwValue) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_data.mapConfig[strSection][strKey] = dwValue;
}

// Works like GetConfigValue on a separate map: the same section and name may hold different values
// in the two.
bool CHostConfig::GetSettingValue(const std::string& strSection, const std::string& strName,
                                  DWORD* pdwValue) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto section = m_data.mapSettings.find(strSection);
  if (section == m_data.mapSettings.end()) return false;
  const auto value = section->second.find(strName);
  if (value == section->second.end()) return false;
  if (pdwValue != nullptr) *pdwValue = value->second;
  return true;
}

void CHostConfig::SetSettingValue(const std::string& strSection, const std::string& strName,
                                  DWORD dwValue) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_data.mapSettings[strSection][strName] = dwValue;
}

// Returns a copy, since a reference into the map could be changed by another thread once the lock
// is released.
std::string CHostConfig::GetUrl(const std::string& strKey) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto url = m_data.mapUrls.find(strKey);
  return url == m_data.mapUrls.end() ? std::string() : url->second;
}

void CHostConfig::SetUrl(const std::string& strKey, const std::string& strTemplate) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_data.mapUrls[strKey] = strTemplate;
}

// The whole structure is copied under one lock, so number, key and type belong together.
SHostLogin CHostConfig::GetLogin() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_data.login;
}

// Replaces all three fields. To change one, start from GetLogin, or the others fall back to
// whatever |login| holds.
void CHostConfig::SetLogin(const SHostLogin& login) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_data.login = login;
}

SHostClient CHostConfig::GetClient() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_data.client;
}

void CHostConfig::SetClient(const SHostClient& client) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_data.client = client;
}

std::string CHostConfig::GetAppDataPath() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_data.strAppData;
}

// An empty path restores the default folder. Only the stored path changes; the log picks it up
// when _Apply or SetLog next runs.
void CHostConfig::SetAppDataPath(const std::string& strPath) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_data.strAppData = strPath.empty() ? DefaultAppData() : EnsureTrailingSeparator(strPath);
}

// Tells what was asked for, not whether the log file could be opened.
bool CHostConfig::IsLogEnabled() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_data.bLogEnabled;
}

// Uses the same fallback as _Apply and SetLog; the three must stay alike for this to name the file
// those two hand to the log.
std::string CHostConfig::GetLogFile() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_data.strLogFile.empty() ? m_data.strAppData + "tarvex.log" : m_data.strLogFile;
}

void CHostConfig::SetLog(bool bEnabled, const std::string& strFile) {
  std::string strLogFile;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_data.bLogEnabled = bEnabled;
    m_data.strLogFile = strFile;
    // Composed under the lock because it reads strAppData. The stored name stays empty, so the
    // default keeps following the folder.
    strLogFile = strFile.empty() ? m_data.strAppData + "tarvex.log" : strFile;
  }
  CHostLog::Instance().Configure(bEnabled, strLogFile);
}

std::string CHostConfig::GetReportFile() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_data.strReportFile;
}

void CHostConfig::SetReportFile(const std::string& strFile) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_data.strReportFile = strFile;
}

// A stored flag only; the network is not consulted.
bool CHostConfig::IsOnline() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_data.bOnline;
}

void CHostConfig::SetOnline(bool bOnline) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_data.bOnline = bOnline;
}

}  // namespace Host
