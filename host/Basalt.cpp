/*
 * Adapts raw UTF-16 pointers and Windows-style results to the host's configuration, log,
 * file-system and component objects. Section names and keys are turned into UTF-8 before a lookup,
 * and text comes back as UTF-16. Log lines pass from IsDoLog, which loads the configuration,
 * through the LogToFile template to WriteLogLine. CheckAdvise and CheckUnadvise keep one count per
 * name in a shared map under g_adviseLock, and AdviseBalance reads it under the same lock.
 */
#include "host/Basalt.h"

#include <map>
#include <mutex>

#include "host/ComponentTable.h"
#include "host/HostConfig.h"
#include "host/HostLog.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace {

// The view borrows psz, so the text must outlive it. Null gives empty text whatever the length; a
// length of 0 or more is taken as given, so NULs inside the text stay in the view.
Platform::WStringView ViewOf(const OLECHAR* psz, int nLength) {
  if (psz == nullptr) return {};
  if (nLength < 0) return Platform::WStringView(psz);
  return Platform::WStringView(psz, static_cast<std::size_t>(nLength));
}

std::string NarrowOf(LPCOLESTR psz) { return Platform::Utf16ToUtf8(ViewOf(psz, -1)); }

}  // namespace

int IsDoLog() {
  // The first caller loads the configuration, which decides whether logging is on.
  static_cast<void>(Host::CHostConfig::Instance());
  return Host::CHostLog::Instance().IsEnabled() ? 1 : 0;
}

namespace Host {

// LogToFile has already asked IsDoLog and rejected a null template, so neither is checked again
// here. The line is counted whether or not its values matched.
void WriteLogLine(bool bFormatted, Platform::WStringView line, const OLECHAR* pszFormat) {
  CHostLog& log = CHostLog::Instance();
  log.CountFormattedLine();
  if (bFormatted) {
    log.WriteLine(line);
    return;
  }
  // The template alone is safe to show: the values it did not match may be secrets.
  Platform::WString marker(OLESTR("[LOGFORMAT] template does not match its values: "));
  marker += pszFormat;
  log.WriteLine(marker);
}

}  // namespace Host

DWORD GetConfigDword(LPCOLESTR pszSection, LPCOLESTR pszKey, DWORD dwDefault,
                     tagTARVEX_CONFIG_TYPE /*eType*/) {
  DWORD dwValue = dwDefault;
  if (pszSection == nullptr || pszKey == nullptr) return dwDefault;
  if (!Host::CHostConfig::Instance().GetConfigValue(NarrowOf(pszSection), NarrowOf(pszKey),
                                                    &dwValue)) {
    // Returns the default itself, so nothing a failed lookup may have left in dwValue reaches the
    // caller.
    return dwDefault;
  }
  return dwValue;
}

Platform::WString GetLiveServerUrl(LPCOLESTR pszKey) {
  if (pszKey == nullptr) return {};
  return Platform::Utf8ToUtf16(Host::CHostConfig::Instance().GetUrl(NarrowOf(pszKey)));
}

namespace Host {

// Tries nArgs values first, then one fewer each time, down to none. With three values and a
// template holding one conversion, the tries with 3 and 2 fail and the one with 1 succeeds.
bool FormatLiveServerUrlArgs(Platform::WString& strOut, Platform::WStringView tmpl,
                             const Platform::CFormatArg* pArgs, std::size_t nArgs) {
  // Only the count that equals the template's conversions can match; fewer values fail at the
  // first conversion left without one, more at the end.
  for (std::size_t nUsed = nArgs + 1; nUsed-- > 0;) {
    if (Platform::FormatArgs<OLECHAR>(strOut, tmpl, pArgs, nUsed)) return true;
  }
  return false;
}

}  // namespace Host

DWORD ZM_GetProtocolVersionNumber() {
  return Host::CHostConfig::Instance().GetClient().dwProtocolVersion;
}

DWORD ZM_GetVersion() { return Host::CHostConfig::Instance().GetClient().dwVersion; }

BYTE GetClientOsVersion() { return Host::CHostConfig::Instance().GetClient().byOsVersion; }

Platform::WString Utf8ToWS(const char* pszUtf8, int nLength) {
  // Null must be caught first, because building a string_view from a null pointer is undefined.
  if (pszUtf8 == nullptr) return {};
  if (nLength < 0) return Platform::Utf8ToUtf16(std::string_view(pszUtf8));
  return Platform::Utf8ToUtf16(std::string_view(pszUtf8, static_cast<std::size_t>(nLength)));
}

void Utf8ToWS(const std::string& strUtf8, Platform::WString& strOut) {
  strOut = Platform::Utf8ToUtf16(strUtf8);
}

std::string Utf8FromWS(const OLECHAR* pszText, int nLength) {
  return Platform::Utf16ToUtf8(ViewOf(pszText, nLength));
}

Platform::WString GetAppDataPath() {
  return Platform::Utf8ToUtf16(Host::CHostConfig::Instance().GetAppDataPath());
}

BOOL CreateAllDirectory(LPCOLESTR pszPath) {
  if (pszPath == nullptr || *pszPath == 0) return FALSE;
  return Platform::CreateDirectories(pszPath) ? TRUE : FALSE;
}

BOOL CheckFileExist(LPCOLESTR pszPath) {
  if (pszPath == nullptr || *pszPath == 0) return FALSE;
  return Platform::FileExists(pszPath) ? TRUE : FALSE;
}

LONGLONG ZM_GetFileSize(LPCOLESTR pszPath) {
  if (pszPath == nullptr || *pszPath == 0) return 0;
  const std::int64_t llSize = Platform::FileSize(pszPath);
  // A negative size becomes 0, so callers cannot tell a failure from an empty file.
  return llSize < 0 ? 0 : llSize;
}

BOOL GetOnLine() { return Host::CHostConfig::Instance().IsOnline() ? TRUE : FALSE; }

HRESULT FileCoCreateInstance(LPCOLESTR pszDllName, REFCLSID clsid, IUnknown* /*pUnkOuter*/,
                             DWORD /*dwClsContext*/, REFIID riid, void** ppv,
                             const void* /*hModule*/) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // Checked after *ppv was cleared, so this failure leaves a null result too.
  if (pszDllName == nullptr) return E_INVALIDARG;
  return Host::CComponentTable::Instance().Create(pszDllName, clsid, riid, ppv);
}

namespace {

std::mutex g_adviseLock;
// Built on the first call, so it does not depend on the order of static initialisation. Hold
// g_adviseLock for as long as the returned map is used.
std::map<Platform::WString, int>& AdviseCounts() {
  static std::map<Platform::WString, int> s_counts;
  return s_counts;
}

}  // namespace

void CheckAdvise(LPCOLESTR pszName) {
  const Platform::WString strName(ViewOf(pszName, -1));
  {
    std::lock_guard<std::mutex> guard(g_adviseLock);
    ++AdviseCounts()[strName];
  }
  // Logs after the lock is released, so a slow log write does not hold up other users of the
  // counts.
  if (IsDoLog()) LogToFile(OLESTR("[info][%s] %s"), OLESTR("CheckAdvise"), strName.c_str());
}

void CheckUnadvise(LPCOLESTR pszName) {
  const Platform::WString strName(ViewOf(pszName, -1));
  int nBalance = 0;
  {
    std::lock_guard<std::mutex> guard(g_adviseLock);
    // A name not seen before starts at 0, so an unadvise without an advise gives -1. One advise
    // and two unadvises give 1, 0 and -1, and the last is logged as an error.
    nBalance = --AdviseCounts()[strName];
  }
  if (IsDoLog()) {
    if (nBalance < 0) {
      LogToFile(OLESTR("[ERROR][%s] %s was not advised"), OLESTR("CheckUnadvise"), strName.c_str());
    } else {
      LogToFile(OLESTR("[info][%s] %s"), OLESTR("CheckUnadvise"), strName.c_str());
    }
  }
}

namespace Host {

int AdviseBalance(Platform::WStringView name) {
  std::lock_guard<std::mutex> guard(g_adviseLock);
  // Uses find rather than the index operator, so asking about an unknown name adds no entry.
  const auto it = AdviseCounts().find(Platform::WString(name));
  return it == AdviseCounts().end() ? 0 : it->second;
}

}  // namespace Host
