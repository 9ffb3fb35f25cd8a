/*
 * Fetches the login key and account number from a host component that is created lazily and then
 * kept, and joins them into a Cookie value. Outputs are cleared first and filled only after every
 * check has passed, so a caller sees either a complete login or nothing.
 */
#include "upload/UploadLoginData.h"

#include <utility>

#include "host/Basalt.h"
#include "host/ComponentTable.h"
#include "platform/ComBstr.h"
#include "platform/Format.h"

namespace {

constexpr DWORD kClassContext = 0x17;

// A text that could end the header line, or carry a truncated value, counts as missing.
bool IsUsableHeaderText(const CComBSTR& text) {
  if (text.IsEmpty()) return false;
  for (const OLECHAR ch : text.View()) {
    if (ch == u'\r' || ch == u'\n' || ch == u'\0') return false;
  }
  return true;
}

}  // namespace

bool CUploadLoginData::Read(Platform::WString* pstrLoginKey, Platform::WString* pstrCookie,
                            Platform::WString* pstrUin) {
  if (pstrLoginKey != nullptr) pstrLoginKey->clear();
  if (pstrCookie != nullptr) pstrCookie->clear();
  if (pstrUin != nullptr) pstrUin->clear();
  if (!m_spLoginData) {
    // The call's result is not looked at; the pointer tells. After a failure it is still null, so
    // the next Read tries to create the component again.
    FileCoCreateInstance(Host::kPelloxModule, Host::CLSID_LoginData, nullptr, kClassContext,
                         IidOf<ILoginData>(), reinterpret_cast<void**>(&m_spLoginData));
  }
  if (!m_spLoginData) return false;
  CComBSTR bstrLoginKey;
  CComBSTR bstrUin;
  m_spLoginData->GetSkey(&bstrLoginKey);
  m_spLoginData->GetUinText(&bstrUin);
  if (!IsUsableHeaderText(bstrLoginKey) || !IsUsableHeaderText(bstrUin)) return false;
  // With key "ab" and account "12" this gives "skey=ab; uin=12".
  Platform::WString strCookie =
      Platform::Format(OLESTR("skey=%s; uin=%s"), bstrLoginKey.View(), bstrUin.View());
  if (strCookie.empty()) return false;
  if (pstrLoginKey != nullptr) *pstrLoginKey = bstrLoginKey.Str();
  if (pstrCookie != nullptr) *pstrCookie = std::move(strCookie);
  if (pstrUin != nullptr) *pstrUin = bstrUin.Str();
  return true;
}
