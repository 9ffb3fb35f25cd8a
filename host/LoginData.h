// The login-data component ("Pellox.dll"): the signed-in account as the host knows it, read from
// the host configuration at each call.
#pragma once

#include "platform/ComTypes.h"

// COM interfaces carry no virtual destructor: objects are destroyed through Release only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct ILoginData : IUnknown {
  // Account number; 0 when nobody is signed in.
  virtual HRESULT STDMETHODCALLTYPE GetUin(DWORD* pdwUin) = 0;
  // Web login key; a null BSTR when there is none. A secret: the caller frees it unlogged.
  virtual HRESULT STDMETHODCALLTYPE GetSkey(BSTR* pbstrSkey) = 0;
  // Sign-in type ("pz" for the messaging app's accounts); empty when unknown.
  virtual HRESULT STDMETHODCALLTYPE GetLoginType(BSTR* pbstrType) = 0;
  // Account number as decimal text; empty when nobody is signed in.
  virtual HRESULT STDMETHODCALLTYPE GetUinText(BSTR* pbstrUin) = 0;
};

#pragma GCC diagnostic pop

TVX_DECLARE_IID(ILoginData, "{434B217A-8F93-4814-A5B1-C65C0D4F941D}");

namespace Host {
inline constexpr CLSID CLSID_LoginData =
    TvxGuidFromString("{CA04979D-9ADA-4159-B5BE-7CD7449C50FE}");
}  // namespace Host
