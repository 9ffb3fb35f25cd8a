// The settings component ("Kestrin.dll"): values of the host configuration's "settings", and an
// event source of their changes. Call on the creating thread only.
//
// _ITarvexSettingEvents {993CD6AE-509B-45E0-AE33-01DF3DC0E797}
//   dispid 1  OnSettingChanged(VT_BSTR name)        a setting's value changed
//   dispid 2  OnSettingSectionChanged(VT_BSTR section)   fired right after dispid 1 with the
//                                                         changed setting's section
#pragma once

#include <string>

#include "platform/ComTypes.h"

inline constexpr IID DIID__ITarvexSettingEvents =
    TvxGuidFromString("{993CD6AE-509B-45E0-AE33-01DF3DC0E797}");

enum : DISPID {
  DISPID_TARVEXSETTING_CHANGED = 1,
  DISPID_TARVEXSETTING_SECTIONCHANGED = 2,
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct ITarvexSettings : IUnknown {
  // Writes the value of |bstrName| in |bstrSection| to *pdwValue; leaves *pdwValue unchanged
  // (S_FALSE) when the setting is not configured. E_POINTER for a null |pdwValue|.
  virtual HRESULT STDMETHODCALLTYPE GetSetting(BSTR bstrSection, BSTR bstrName, DWORD* pdwValue,
                                               DWORD dwReserved) = 0;
};

#pragma GCC diagnostic pop

TVX_DECLARE_IID(ITarvexSettings, "{50C368EF-AC1F-4E90-917B-F6819E1143A2}");

namespace Host {

inline constexpr CLSID CLSID_TarvexSettings =
    TvxGuidFromString("{A1810EF1-C890-4A09-99A6-8877ACB7CA57}");

// Stores a setting and, when its value changed, fires the change events on every live settings
// component on the calling thread (which must be the components' thread).
void ChangeSetting(const std::string& strSection, const std::string& strName, DWORD dwValue);

}  // namespace Host
