// The manager's web replies through their public path: a request of the chosen kind, then the
// HTTP request service hands the body to OnHttpEventWndCallback, which frames it and runs the
// kind's handler.
//
// Input: one control byte, then the reply body. Bits 0-3 pick the kind (modulo the routed kinds),
// bit 4 makes the request fail instead. Whatever the body, the handlers must not crash, throw or
// hang, every load status they report must be one of the defined values, and a list reply never
// lists more videos than the body could describe.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzHost.h"
#include "host/HostConfig.h"
#include "manager/UploadListManger.h"
#include "platform/ComBstr.h"
#include "platform/ComObject.h"
#include "platform/ComVariant.h"
#include "platform/MessageLoop.h"

namespace {

using FuzzCheck::Check;

// Records the manager's events: dispid and the first integer argument.
class CEventLog final : public IDispatch {
 public:
  std::vector<std::pair<DISPID, LONG>> m_events;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IidOf<IUnknown>()) || IsEqualIID(riid, IidOf<IDispatch>()) ||
        IsEqualIID(riid, DIID__IUploadListManagerEvents)) {
      *ppv = static_cast<IDispatch*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
    *pctinfo = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* pParams, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    LONG nFirst = 0;
    if (pParams != nullptr && pParams->cArgs > 0 &&
        pParams->rgvarg[pParams->cArgs - 1].vt == VT_I4) {
      nFirst = pParams->rgvarg[pParams->cArgs - 1].lVal;
    }
    m_events.emplace_back(dispid, nFirst);
    return S_OK;
  }
};

CUploadListManger* g_pManager = nullptr;
CEventLog g_log;

void Send(int nKind) {
  CWebRequests& web = g_pManager->GetWebRequests();
  const std::vector<Platform::WString> ids = {u"v1", u"v2"};
  switch (nKind) {
    case 0:
      // The manager's own path: the list is emptied before the request.
      g_pManager->RequestUploadVideos(0);
      break;
    case 1:
      web.RequestUploadStatus(ids);
      break;
    case 2:
      web.RequestDeleteVideos(ids);
      break;
    case 3:
      web.RequestAlbumFolders(1);
      break;
    case 4:
      web.RequestAlbumList(1);
      break;
    case 5:
      web.RequestMoveVideosToAlbums({u"c1"}, ids, 1);
      break;
    case 6:
      web.RequestManualRelease(u"v1");
      break;
    case 7:
      web.RequestCommentCount(u"targetid%5B%5D=1");
      break;
    case 8:
      web.RequestAlbumVideos(1, u"c1");
      break;
    case 9:
      web.RequestRecommendVideos(ids, 1);
      break;
    case 10:
      web.RequestDeleteUploadAlbum(u"c1");
      break;
    default:
      web.RequestRefreshUploadVideo(u"v1");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzHost::SetUp();
  Host::CHostConfig& config = Host::CHostConfig::Instance();
  for (const char* pszKey :
       {"CGI_UPLOADVIDEOSINFO_REQUEST", "URL_UPLOAD_REQUEST_STATUS", "CGI_UPLOAD_DELETE_VIDEO",
        "CGI_UPLOAD_REQUEST_ALBUMS", "CGI_MOVE_UPLOAD_VIDEO_TO_ALBUMS", "CGI_UPLOAD_MANUAL_RELEASE",
        "CGI_UPLOAD_COMMENT_COUNT", "CGI_REQUEST_ALBUM_VIDEOS", "CGI_USER_CULL_VIDEOS",
        "CGI_DELETE_UPLOAD_ALBUM", "CGI_REFRESH_UPLOAD_VIDEO"}) {
    config.SetUrl(pszKey, std::string("http://web.invalid/") + pszKey);
  }
  // One manager for the whole run, as the client has one per process.
  CComObject<CUploadListManger>* p = nullptr;
  Check(CComObject<CUploadListManger>::CreateInstance(&p) == S_OK, "manager made");
  p->AddRef();
  g_pManager = p;
  CComPtr<IConnectionPointContainer> spContainer(static_cast<IConnectionPointContainer*>(p));
  CComPtr<IConnectionPoint> spPoint;
  spContainer->FindConnectionPoint(DIID__IUploadListManagerEvents, spPoint.Receive());
  DWORD dwCookie = 0;
  Check(spPoint && spPoint->Advise(&g_log, &dwCookie) == S_OK, "events advised");
  p->OnLoginStateChange(1);
  p->OnGetWebKey();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const int nKind = (control & 0x0F) % 12;
  Platform::HttpTransportResult result;
  if ((control & 0x10) != 0) {
    result.nErrorCode = 500;
  } else {
    result.bSucceeded = true;
  }
  result.strBody = std::string(body);
  g_log.m_events.clear();
  FuzzHost::QueueResult(std::move(result));
  Send(nKind);
  Platform::RunMessagesUntilIdle();
  // Requests a handler sent in turn (a page again, comment counts) fail unanswered by the host.
  Platform::RunMessagesUntilIdle();

  for (const auto& [dispid, nValue] : g_log.m_events) {
    if (dispid == MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS ||
        dispid == MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS ||
        dispid == MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS) {
      Check(nValue >= LOAD_STATUS_APPLIED && nValue <= LOAD_STATUS_FAILED,
            "load status is a defined value");
    }
  }
  INT nVideos = 0;
  Check(g_pManager->GetTotalUploadVideoCount(&nVideos) == S_OK, "video count");
  // A page fetch starts from an empty list, and each listed video needs its "vid" in the body.
  if (nKind == 0) {
    Check(static_cast<std::size_t>(nVideos) <= body.size() / 8 + 1, "videos within the body");
  }
  return 0;
}
