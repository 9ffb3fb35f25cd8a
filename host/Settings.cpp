/*
 * Exposes configured setting values and tells connected sinks when one changes. CHostConfig holds
 * the values; a settings object holds only its connection points. Objects enter themselves in
 * g_liveSettings on construction and leave on destruction, which is how ChangeSetting finds whom
 * to notify. ChangeSetting stores the value first and fires afterwards, so that a sink reading the
 * setting back meets the new value.
 */
#include "host/Settings.h"

#include <mutex>
#include <set>
#include <vector>

#include "host/HostComponents.h"
#include "host/HostConfig.h"
#include "host/HostEvents.h"
#include "host/HostObject.h"
#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/Text.h"

namespace Host {
namespace {

class CTarvexSettings;
std::mutex g_settingsLock;
std::set<CTarvexSettings*> g_liveSettings;  // weak: each object removes itself when it goes

std::string NarrowOf(BSTR bstr) { return Platform::Utf16ToUtf8(Platform::BstrView(bstr)); }

class CTarvexSettings final : public CHostObject<ITarvexSettings, IConnectionPointContainer> {
 public:
  CTarvexSettings() : m_points(this, {DIID__ITarvexSettingEvents}) {
    std::lock_guard<std::mutex> guard(g_settingsLock);
    // The count is still 0 here, so LiveObjects passes over this object until its creator adds the
    // first reference.
    g_liveSettings.insert(this);
  }

  HRESULT STDMETHODCALLTYPE GetSetting(BSTR bstrSection, BSTR bstrName, DWORD* pdwValue,
                                       DWORD /*dwReserved*/) override {
    if (pdwValue == nullptr) return E_POINTER;
    DWORD dwValue = 0;
    if (!CHostConfig::Instance().GetSettingValue(NarrowOf(bstrSection), NarrowOf(bstrName),
                                                 &dwValue)) {
      return S_FALSE;
    }
    *pdwValue = dwValue;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
    if (ppEnum != nullptr) *ppEnum = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
    return m_points.FindConnectionPoint(riid, ppCP);
  }

  // The caller must hold a reference, as the list from LiveObjects does, because a sink may
  // release the object between the two events.
  void FireChanged(const Platform::WString& strSection, const Platform::WString& strName) {
    std::vector<CComVariant> name;
    name.emplace_back(Platform::WStringView(strName));
    m_points.Fire(DIID__ITarvexSettingEvents, DISPID_TARVEXSETTING_CHANGED, std::move(name));
    std::vector<CComVariant> section;
    section.emplace_back(Platform::WStringView(strSection));
    m_points.Fire(DIID__ITarvexSettingEvents, DISPID_TARVEXSETTING_SECTIONCHANGED,
                  std::move(section));
  }

  // Every live settings object, each with an added reference.
  static std::vector<CComPtr<CTarvexSettings>> LiveObjects() {
    std::vector<CComPtr<CTarvexSettings>> objects;
    std::lock_guard<std::mutex> guard(g_settingsLock);
    for (CTarvexSettings* pSettings : g_liveSettings) {
      if (!pSettings->_TryAddRef()) continue;  // on its way out
      CComPtr<CTarvexSettings> sp;
      sp.Attach(pSettings);
      objects.push_back(std::move(sp));
    }
    return objects;
  }

 private:
  ~CTarvexSettings() override {
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_liveSettings.erase(this);
  }

  CHostConnectionPoints m_points;
};

}  // namespace

HRESULT CreateTarvexSettings(REFIID riid, void** ppv) {
  return CreateHostObject<CTarvexSettings>(riid, ppv);
}

void ChangeSetting(const std::string& strSection, const std::string& strName, DWORD dwValue) {
  CHostConfig& config = CHostConfig::Instance();
  DWORD dwPrevious = 0;
  const bool bHadValue = config.GetSettingValue(strSection, strName, &dwPrevious);
  config.SetSettingValue(strSection, strName, dwValue);
  // A setting that had no value counts as changed whatever it gets: absent to 0 fires, 5 to 6
  // fires, 5 to 5 does not. bHadValue tells an absent setting from one stored as 0.
  if (bHadValue && dwPrevious == dwValue) return;
  const Platform::WString strWideSection = Platform::Utf8ToUtf16(strSection);
  const Platform::WString strWideName = Platform::Utf8ToUtf16(strName);
  // g_settingsLock is free again while sinks run, so a handler may create or release settings
  // objects, both of which can take it. The list is a snapshot: an object made by a handler isn't
  // told of this change.
  for (const CComPtr<CTarvexSettings>& spSettings : CTarvexSettings::LiveObjects()) {
    spSettings->FireChanged(strWideSection, strWideName);
  }
}

}  // namespace Host
