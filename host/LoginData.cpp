/*
 * Serves the signed-in account over COM as a number or as text. An object keeps no account data of
 * its own: a getter asks CHostConfig at the moment of the call, so two calls in a row may describe
 * different logins. The text getters share one helper, which hands the caller a BSTR to free.
 */
#include "host/LoginData.h"

#include "host/HostComponents.h"
#include "host/HostConfig.h"
#include "host/HostObject.h"
#include "platform/ComBstr.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace Host {
namespace {

// Null for empty text, so that callers' "missing or empty" checks see one shape.
HRESULT HandOutText(const std::string& strUtf8, BSTR* pbstr) {
  if (pbstr == nullptr) return E_POINTER;
  *pbstr = nullptr;
  if (strUtf8.empty()) return S_OK;
  CComBSTR text(Platform::Utf8ToUtf16(strUtf8));
  // The out pointer is already null here, so a failed allocation leaves the caller nothing to
  // free.
  if (text.Get() == nullptr) return E_OUTOFMEMORY;
  *pbstr = text.Detach();
  return S_OK;
}

class CLoginData final : public CHostObject<ILoginData> {
 public:
  HRESULT STDMETHODCALLTYPE GetUin(DWORD* pdwUin) override {
    if (pdwUin == nullptr) return E_POINTER;
    *pdwUin = CHostConfig::Instance().GetLogin().dwUin;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSkey(BSTR* pbstrSkey) override {
    return HandOutText(CHostConfig::Instance().GetLogin().strSkey, pbstrSkey);
  }
  HRESULT STDMETHODCALLTYPE GetLoginType(BSTR* pbstrType) override {
    return HandOutText(CHostConfig::Instance().GetLogin().strLoginType, pbstrType);
  }
  HRESULT STDMETHODCALLTYPE GetUinText(BSTR* pbstrUin) override {
    const DWORD dwUin = CHostConfig::Instance().GetLogin().dwUin;
    // Account 12345 gives "12345"; account 0 gives S_OK with a null BSTR, not "0".
    return HandOutText(dwUin == 0 ? std::string() : Platform::Format("%u", dwUin), pbstrUin);
  }
};

}  // namespace

HRESULT CreateLoginData(REFIID riid, void** ppv) { return CreateHostObject<CLoginData>(riid, ppv); }

}  // namespace Host
