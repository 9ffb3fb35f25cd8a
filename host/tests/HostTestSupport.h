// Helpers shared by the host tests: a private temporary folder, file reading, a configuration
// reset, and a dispatch sink that records what it is fired.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/HostConfig.h"
#include "host/HostObject.h"
#include "host/ReportLog.h"
#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/ComVariant.h"
#include "platform/Environment.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/tests/TestSupport.h"

namespace HostTest {

// Each test starts from the defaults in its own folder, and leaves nothing configured behind.
class CHostTest : public ::testing::Test {
 protected:
  // Variables inherited from the shell are removed so they cannot influence a test. A fatal
  // failure in here makes gtest skip the test body.
  void SetUp() override {
    Platform::UnsetEnv("TARVEX_SKEY");
    Platform::UnsetEnv("TARVEX_CONFIG");
    ASSERT_FALSE(m_folder.Path().empty());
    // The trailing slash lets Path() join names by plain concatenation.
    m_strDir = Platform::Utf16ToUtf8(m_folder.Path()) + "/";
    // Windows takes either separator; forward ones need no escaping in the JSON texts below.
    std::replace(m_strDir.begin(), m_strDir.end(), '\\', '/');
    Host::CHostConfig::Instance().Reset();
    // Set after the reset, so that it applies on top of the defaults.
    Host::CHostConfig::Instance().SetAppDataPath(m_strDir + "appdata/");
    Host::CReportLog::Instance().Clear();
  }
  void TearDown() override {
    Platform::UnsetEnv("TARVEX_SKEY");
    Platform::UnsetEnv("TARVEX_CONFIG");
    Host::CHostConfig::Instance().Reset();
    Host::CReportLog::Instance().Clear();
    // The folder goes last, after the configuration and report log that may name files in it have
    // been reset.
    m_folder.Remove();
  }

  // Only builds the name: "logs/tarvex.log" yields a nested path, but no folder is created here.
  std::string Path(const std::string& strName) const { return m_strDir + strName; }

  // Replaces an existing file. It uses EXPECT because gtest's ASSERT macros need a void function,
  // so the path is returned even when writing failed.
  std::string WriteFile(const std::string& strName, const std::string& strText) const {
    std::string strPath = Path(strName);
    Platform::CFile file;
    EXPECT_TRUE(file.Open(Platform::Utf8ToUtf16(strPath), Platform::FileMode::CreateTruncate));
    EXPECT_EQ(file.Write(strText.data(), strText.size()),
              static_cast<std::int64_t>(strText.size()));
    return strPath;
  }

  // A file that cannot be opened and an empty one both give an empty string; use FileExists where
  // the difference matters.
  static std::string ReadFile(const std::string& strPath) {
    Platform::CFile file;
    if (!file.Open(Platform::Utf8ToUtf16(strPath), Platform::FileMode::Read)) return {};
    std::string strText(static_cast<std::size_t>(file.Size()), '\0');
    const std::int64_t nRead = file.Read(strText.data(), strText.size());
    // Cuts the buffer to what was really read; a negative count means failure and gives an empty
    // text.
    strText.resize(nRead < 0 ? 0 : static_cast<std::size_t>(nRead));
    return strText;
  }

  // A final newline adds no empty line: "a\nb\n" gives two lines, and so does "a\nb". Empty lines
  // in between are kept, so "a\n\nb" gives three.
  static std::vector<std::string> Lines(const std::string& strText) {
    std::vector<std::string> lines;
    std::size_t nStart = 0;
    while (nStart < strText.size()) {
      const std::size_t nEnd = strText.find('\n', nStart);
      if (nEnd == std::string::npos) {
        lines.push_back(strText.substr(nStart));
        break;
      }
      lines.push_back(strText.substr(nStart, nEnd - nStart));
      nStart = nEnd + 1;
    }
    return lines;
  }

  // gtest builds a new fixture object for each test, so each gets its own folder.
  Platform::Testing::CTempFolder m_folder{OLESTR("hosttest")};
  std::string m_strDir;
};

struct SFiredEvent {
  DISPID dispid;
  std::vector<CComVariant> args;  // declaration order
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Records every Invoke; |onInvoke| (optional) runs after recording, for re-entrancy tests.
class CRecordingSink final : public Host::CHostObject<IDispatch> {
 public:
  std::vector<SFiredEvent> events;
  std::function<void(const SFiredEvent&)> onInvoke;

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    // Reporting no type information agrees with the two E_NOTIMPL methods below: a source has to
    // call by dispid.
    if (pctinfo != nullptr) *pctinfo = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID, LCID, WORD wFlags, DISPPARAMS* pParams,
                                   VARIANT*, EXCEPINFO*, UINT*) override {
    // Property access or missing parameters are refused and leave no record.
    if (wFlags != DISPATCH_METHOD || pParams == nullptr) return E_INVALIDARG;
    SFiredEvent event{dispid, {}};
    // DISPPARAMS stores arguments last to first, so three are read as rgvarg[2], [1], [0]. Each is
    // copied into a CComVariant and outlives the call. Testing i > 0 and indexing i - 1 keeps the
    // unsigned counter from wrapping.
    for (UINT i = pParams->cArgs; i > 0; --i) event.args.emplace_back(pParams->rgvarg[i - 1]);
    // Recorded before the callback, so events fired from inside it land after this one.
    events.push_back(event);
    if (onInvoke) onInvoke(events.back());
    return S_OK;
  }
};
#pragma GCC diagnostic pop

// Advises |pSink| to |iid| of |pSource|; the cookie, 0 on failure.
inline DWORD Advise(IUnknown* pSource, REFIID iid, IUnknown* pSink) {
  CComPtr<IConnectionPointContainer> spContainer = ComQuery<IConnectionPointContainer>(pSource);
  if (!spContainer) return 0;
  CComPtr<IConnectionPoint> spPoint;
  if (FAILED(spContainer->FindConnectionPoint(iid, &spPoint))) return 0;
  DWORD dwCookie = 0;
  if (FAILED(spPoint->Advise(pSink, &dwCookie))) return 0;
  return dwCookie;
}

// Looks the connection point up again, so a caller keeps just the source, interface id and cookie.
// Unlike Advise, it passes the failing HRESULT on.
inline HRESULT Unadvise(IUnknown* pSource, REFIID iid, DWORD dwCookie) {
  CComPtr<IConnectionPointContainer> spContainer = ComQuery<IConnectionPointContainer>(pSource);
  if (!spContainer) return E_NOINTERFACE;
  CComPtr<IConnectionPoint> spPoint;
  RETURN_IF_FAILED(spContainer->FindConnectionPoint(iid, &spPoint));
  return spPoint->Unadvise(dwCookie);
}

// Another variant type and a null BSTR both read as empty text; check vt first if a test must tell
// them apart.
inline Platform::WString BstrText(const VARIANT& v) {
  if (v.vt != VT_BSTR || v.bstrVal == nullptr) return {};
  return Platform::BstrString(v.bstrVal);
}

}  // namespace HostTest
