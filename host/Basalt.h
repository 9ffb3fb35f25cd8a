// The host's utility functions: logging, configuration values, service addresses, client
// numbers, text conversion, files and component creation. They keep the names and argument
// shapes the component's callers use, so they live in the global namespace.
//
// Thread safety: IsDoLog, LogToFile and ZM_GetFileSize may be called from any thread; every
// other function belongs to the thread that created the calling object.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "platform/ComTypes.h"
#include "platform/Format.h"

// How a configuration value is meant to be read. The value is looked up the same way for both;
// the type only documents the caller's use.
enum tagTARVEX_CONFIG_TYPE {
  TARVEX_CONFIG_FLAG = 0,    // non-zero means on
  TARVEX_CONFIG_NUMBER = 1,  // a count or a duration
};

// Non-zero when logging is on. Guard every LogToFile with it so nothing is formatted while off.
int IsDoLog();

namespace Host {
// Writes one formatted line (or, when the template did not match its values, a marker line that
// names the template) to the log. Use LogToFile.
void WriteLogLine(bool bFormatted, Platform::WStringView line, const OLECHAR* pszFormat);
}  // namespace Host

// Writes one whole log line, printf-style with a UTF-16 template (conversions as in
// platform/Format.h). Does nothing, and formats nothing, while logging is off. A template that
// does not match its values writes a marker line instead of reading past the values.
template <class... Args>
void LogToFile(const OLECHAR* pszFormat, const Args&... args) {
  if (!IsDoLog() || pszFormat == nullptr) return;
  Platform::WString line;
  const bool bFormatted = Platform::FormatTo(line, Platform::WStringView(pszFormat), args...);
  Host::WriteLogLine(bFormatted, line, pszFormat);
}

// The configured value of |pszKey| in |pszSection| (both matched exactly, case included), or
// |dwDefault| when it is not configured.
DWORD GetConfigDword(LPCOLESTR pszSection, LPCOLESTR pszKey, DWORD dwDefault,
                     tagTARVEX_CONFIG_TYPE eType);

// The address template configured for |pszKey|; empty when none is.
Platform::WString GetLiveServerUrl(LPCOLESTR pszKey);

namespace Host {
// FormatLiveServerUrl with its values in a list.
bool FormatLiveServerUrlArgs(Platform::WString& strOut, Platform::WStringView tmpl,
                             const Platform::CFormatArg* pArgs, std::size_t nArgs);
}  // namespace Host

// Formats an address template printf-style, as Platform::FormatTo does, except that values after
// the template's last conversion are left out, as printf leaves them: a template need not use
// every value its caller offers. False (and |strOut| empty) when the template wants more values
// than given, or a value of another kind.
template <class... Args>
bool FormatLiveServerUrl(Platform::WString& strOut, Platform::WStringView tmpl,
                         const Args&... args) {
  const std::array<Platform::CFormatArg, sizeof...(Args)> values{Platform::CFormatArg(args)...};
  return Host::FormatLiveServerUrlArgs(strOut, tmpl, values.data(), values.size());
}

DWORD ZM_GetProtocolVersionNumber();
DWORD ZM_GetVersion();
BYTE GetClientOsVersion();

// UTF-8 to UTF-16. |nLength| -1 (any negative value) reads up to the terminating NUL; a null
// |pszUtf8| gives empty text. Invalid sequences become U+FFFD.
Platform::WString Utf8ToWS(const char* pszUtf8, int nLength = -1);
void Utf8ToWS(const std::string& strUtf8, Platform::WString& strOut);
// UTF-16 to UTF-8, with the same length rules.
std::string Utf8FromWS(const OLECHAR* pszText, int nLength = -1);

// The per-user data folder, always ending with a path separator.
Platform::WString GetAppDataPath();
// Creates |pszPath| and any missing parents. TRUE when the folder exists afterwards.
BOOL CreateAllDirectory(LPCOLESTR pszPath);
// TRUE when |pszPath| names an existing file.
BOOL CheckFileExist(LPCOLESTR pszPath);
// The size of |pszPath| in bytes; 0 when it is missing, empty or unreadable.
LONGLONG ZM_GetFileSize(LPCOLESTR pszPath);
// TRUE while the network counts as connected.
BOOL GetOnLine();

// Creates class |clsid| of module |pszDllName| (matched case-insensitively) from the host's
// component table, without any registry. |pUnkOuter|, |dwClsContext| and |hModule| are
// accepted for the callers' sake and not used. On failure *ppv is null.
HRESULT FileCoCreateInstance(LPCOLESTR pszDllName, REFCLSID clsid, IUnknown* pUnkOuter,
                             DWORD dwClsContext, REFIID riid, void** ppv,
                             const void* hModule = nullptr);

struct INoRealStat;
struct ITarvexCommand;
// The host's report channel and command hub: one live instance each, created on demand and shared
// while anyone holds it. *pp is null when the component is unavailable.
HRESULT GetNoRealStatInst(INoRealStat** ppStat, ULONGLONG ullReserved);
HRESULT GetCommuInst(ITarvexCommand** ppCommand, ULONGLONG ullReserved);

// Called after an event sink named |pszName| was advised or unadvised; keeps a per-name balance
// (see Host::AdviseBalance) and logs an unadvise without a matching advise.
void CheckAdvise(LPCOLESTR pszName);
void CheckUnadvise(LPCOLESTR pszName);

namespace Host {
// Advises minus unadvises reported for |name| so far; tests use it to find unbalanced sinks.
int AdviseBalance(Platform::WStringView name);
}  // namespace Host
