// The signed-in user's web login as the two web requests of a task send it: the login key and the
// account number text from the host's login-data component, and the Cookie built from them.
#pragma once

#include "host/LoginData.h"
#include "platform/ComPtr.h"
#include "platform/ComTypes.h"

// Owner thread only. The login key is a secret: it lives only in the returned texts, which the
// caller sends and drops; nothing here logs it.
class CUploadLoginData {
 public:
  CUploadLoginData() = default;
  CUploadLoginData(const CUploadLoginData&) = delete;
  CUploadLoginData& operator=(const CUploadLoginData&) = delete;

  // Reads the login key, the Cookie header value "skey=%s; uin=%s" and the account number text.
  // False (every output cleared) when the component cannot be created or either text is missing,
  // empty or holds a CR, LF or NUL (which could end the header early). The component is created
  // on first use and kept. Null outputs are skipped.
  bool Read(Platform::WString* pstrLoginKey, Platform::WString* pstrCookie,
            Platform::WString* pstrUin = nullptr);

 private:
  CComPtr<ILoginData> m_spLoginData;
};
