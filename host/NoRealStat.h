// The host's report channel: structured report records ("Omvira.dll") and the channel that takes
// them and query-text reports (GetNoRealStatInst). What is sent is kept by Host::CReportLog.
#pragma once

#include "platform/ComTypes.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// One structured report: a command number and numbered fields.
struct IReportRecord : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetCommand(UINT uCommand) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetIntField(UINT uIndex, INT nValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStringField(UINT uIndex, BSTR bstrValue) = 0;
};

struct INoRealStat : IUnknown {
  // Sends a snapshot of |pRecord| (a record made by the report component; E_INVALIDARG for
  // others, E_POINTER for null).
  virtual HRESULT STDMETHODCALLTYPE SubmitRecord(IReportRecord* pRecord) = 0;
  // Sends one query-text report of kind |nKind|.
  virtual HRESULT STDMETHODCALLTYPE ReportText(INT nKind, BSTR bstrText) = 0;
};

#pragma GCC diagnostic pop

TVX_DECLARE_IID(IReportRecord, "{B054EAD8-3C1F-4862-8856-80FB04F6BDD0}");
TVX_DECLARE_IID(INoRealStat, "{307B5DF9-8202-4541-8E07-BF342EE55D08}");

namespace Host {
inline constexpr CLSID CLSID_ReportRecord =
    TvxGuidFromString("{DFD1D15A-B776-43DA-87A3-8570645E989A}");
}  // namespace Host
