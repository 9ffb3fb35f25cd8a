/*
 * Builds report records and passes them, along with query texts, to CReportLog. A record collects
 * its fields in an SReportRecord; the channel reaches that data through a private second interface
 * and submits a copy. Users share one channel object: g_pLiveChannel points to it without a
 * reference, and g_channelLock guards that pointer and the availability flag. When the last user
 * releases the channel it dies, and the next request makes a new one.
 */
#include "host/NoRealStat.h"

#include <mutex>

#include "host/Basalt.h"
#include "host/HostComponents.h"
#include "host/HostObject.h"
#include "host/ReportLog.h"
#include "platform/ComBstr.h"
#include "platform/ComPtr.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Lets the channel read records that the report component made, and only those.
struct IReportRecordData : IUnknown {
  virtual void STDMETHODCALLTYPE Snapshot(Host::SReportRecord* pRecord) = 0;
};
#pragma GCC diagnostic pop
TVX_DECLARE_IID(IReportRecordData, "{98EE7460-68A6-41FA-9B1F-A2EB562B05A1}");

namespace Host {
namespace {

class CReportRecord final : public CHostObject<IReportRecord, IReportRecordData> {
 public:
  HRESULT STDMETHODCALLTYPE SetCommand(UINT uCommand) override {
    m_record.uCommand = uCommand;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetIntField(UINT uIndex, INT nValue) override {
    m_record.mapIntFields[uIndex] = nValue;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetStringField(UINT uIndex, BSTR bstrValue) override {
    m_record.mapStringFields[uIndex] = Platform::BstrString(bstrValue);
    return S_OK;
  }
  void STDMETHODCALLTYPE Snapshot(SReportRecord* pRecord) override { *pRecord = m_record; }

 private:
  SReportRecord m_record;
};

class CNoRealStat;
std::mutex g_channelLock;
CNoRealStat* g_pLiveChannel = nullptr;  // weak: the channel clears it when it goes
bool g_bChannelAvailable = true;

class CNoRealStat final : public CHostObject<INoRealStat> {
 public:
  HRESULT STDMETHODCALLTYPE SubmitRecord(IReportRecord* pRecord) override {
    if (pRecord == nullptr) return E_POINTER;
    // An object that doesn't answer for the private interface, such as a caller's own
    // IReportRecord implementation, can't be read and ends as E_INVALIDARG.
    CComPtr<IReportRecordData> spData = ComQuery<IReportRecordData>(pRecord);
    if (!spData) return E_INVALIDARG;
    SReportRecord record;
    spData->Snapshot(&record);
    CReportLog::Instance().AddRecord(record);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReportText(INT nKind, BSTR bstrText) override {
    CReportLog::Instance().AddText(nKind, Platform::BstrView(bstrText));
    return S_OK;
  }

  // Adds a reference while the lock is held: the last Release may be racing on another thread.
  static CComPtr<INoRealStat> Acquire() {
    std::lock_guard<std::mutex> guard(g_channelLock);
    if (!g_bChannelAvailable) return nullptr;
    // The pointer may name a channel whose count already fell to 0, but its destructor waits for
    // this lock, so the memory is still there to be asked. _TryAddRef then refuses and a new
    // channel is made below.
    if (g_pLiveChannel != nullptr && g_pLiveChannel->_TryAddRef()) {
      CComPtr<INoRealStat> sp;
      sp.Attach(g_pLiveChannel);
      return sp;
    }
    auto* pChannel = new CNoRealStat();
    CComPtr<INoRealStat> sp(pChannel);
    g_pLiveChannel = pChannel;
    return sp;
  }

 private:
  ~CNoRealStat() override {
    std::lock_guard<std::mutex> guard(g_channelLock);
    // Acquire may have listed a new channel while this one waited for the lock; clearing without
    // the comparison would lose it.
    if (g_pLiveChannel == this) g_pLiveChannel = nullptr;
  }
};

}  // namespace

HRESULT CreateReportRecord(REFIID riid, void** ppv) {
  return CreateHostObject<CReportRecord>(riid, ppv);
}

CScopedNoReportChannel::CScopedNoReportChannel() {
  std::lock_guard<std::mutex> guard(g_channelLock);
  // Saving the old flag lets guards nest: an inner guard saves false and puts back false, and the
  // outer one turns the channel on again.
  m_bPrevious = std::exchange(g_bChannelAvailable, false);
}

CScopedNoReportChannel::~CScopedNoReportChannel() {
  std::lock_guard<std::mutex> guard(g_channelLock);
  g_bChannelAvailable = m_bPrevious;
}

}  // namespace Host

HRESULT GetNoRealStatInst(INoRealStat** ppStat, ULONGLONG /*ullReserved*/) {
  if (ppStat == nullptr) return E_POINTER;
  *ppStat = Host::CNoRealStat::Acquire().Detach();
  return *ppStat == nullptr ? E_FAIL : S_OK;
}
