// Upload failures, review verdicts and the manager's usage reports.
#include <string>

#include "host/Basalt.h"
#include "host/ComponentTable.h"
#include "host/NoRealStat.h"
#include "manager/UploadListManger.h"
#include "platform/ComBstr.h"
#include "platform/Format.h"
#include "upload/UploadErrors.h"

namespace {

constexpr const OLECHAR* kOnUploadError = OLESTR("CUploadListManger::OnUploadError");
// The upload server found the assembled file's digests wrong: the ones sent are stale.
bool IsDigestRefusal(const Platform::WString& strErrorCode) {
  return strErrorCode == Platform::Format(OLESTR("%d.%d"),
                                          static_cast<int>(UPLOAD_ERROR_TRANSFER_SERVER),
                                          UPLOAD_BLOCK_ERR_DIGEST);
}

struct SUncensoredText {
  INT nCode;
  const OLECHAR* pszShort;
  const OLECHAR* pszFull;
};

// Searched by nCode in SetUncensored. The codes must stay distinct, since the search does not stop
// at a match and a later duplicate would win.
constexpr SUncensoredText kUncensoredTexts[] = {
    {20002, OLESTR("涉及违规内容"),
     OLESTR("您的视频可能包含有相关主管机关明确规定不能出现的色情、低俗等内容，因此无法通过审核。"
            "请修改后再重新上传。")},
    {24001, OLESTR("涉及违规内容"),
     OLESTR("您的视频可能包含有相关主管机关明确规定不能出现的暴力、血腥、凶杀、恐怖等内容，"
            "因此无法通过审核。请修改后再重新上传。")},
    {20013, OLESTR("包含有侵犯版权的内容"),
     OLESTR("您的视频可能包含有侵犯版权的内容，因此无法通过审核。请修改后再重新上传。")},
    {10001, OLESTR("包含有不适宜传播的广告内容"),
     OLESTR("您的视频可能包含有不适宜传播的广告内容，因此无法通过审核。请修改后再重新上传。")},
};
constexpr SUncensoredText kUncensoredOther = {
    0, OLESTR("涉及违规内容"),
    OLESTR("您的视频可能包含有相关主管机关明确规定不能出现的违规内容，因此无法通过审核。"
           "请修改后再重新上传。")};

}  // namespace

void STDMETHODCALLTYPE CUploadListManger::OnUploadError(LONG nTaskId, BSTR bstrErrorCode,
                                                        BSTR bstrErrorMsg) {
  _ReportUserAction(MANAGER_ACTION_UPLOAD_ERROR);
  CComPtr<IUploadList> spItem = _FindUploadFileItemByTaskId(nTaskId);
  if (!spItem) {
    LogToFile(OLESTR("upload fail[%s]:no item, taskID=%d, errorID=%s, errorMsg=%s"), kOnUploadError,
              nTaskId, Platform::BstrView(bstrErrorCode), Platform::BstrView(bstrErrorMsg));
    return;
  }
  const CComBSTR bstrPath = _GetText(spItem, ItemAttr::kFilePath);
  const CComBSTR bstrVid = _GetText(spItem, ItemAttr::kVid);
  LogToFile(OLESTR("upload fail[%s]:上传失败：taskID=%d, errorID=%s, errorMsg=%s, path=%s, vid=%s"),
            kOnUploadError, nTaskId, Platform::BstrView(bstrErrorCode),
            Platform::BstrView(bstrErrorMsg), bstrPath.View(), bstrVid.View());
  // The queue decides whether the error still applies to the item.
  m_queue.OnModelError(nTaskId, bstrErrorCode);
}

void CUploadListManger::_OnUploadItemFailed(IUploadList* pItem, BSTR bstrErrorCode) {
  // A refused digest makes what the item learned useless: the retry digests afresh.
  if (IsDigestRefusal(Platform::BstrString(bstrErrorCode))) {
    _DropStaleUploadInfo(pItem);
    m_store.ScheduleSave();
  }
  const CComBSTR bstrVid = _GetText(pItem, ItemAttr::kVid);
  Fire_OnUploadFileError(pItem);
  if (CComPtr<IUploadList> spVideo = _FindUploadVideoItemByVid(bstrVid.View())) {
    _SetText(spVideo, ItemAttr::kErrorCode, bstrErrorCode);
    _SetStatus(spVideo, UPLOAD_ITEM_TRANSFERRING);
    Fire_OnUpdateVideoItem(spVideo);
  }
}

void CUploadListManger::SetUncensored(IUploadList* pItem, INT nCode) {
  LogToFile(OLESTR("[upload info][%s]审核不通过错误码%d"),
            OLESTR("CUploadListManger::SetUncensored"), nCode);
  const SUncensoredText* pText = &kUncensoredOther;
  for (const SUncensoredText& text : kUncensoredTexts) {
    if (text.nCode == nCode) pText = &text;
  }
  _SetInt(pItem, ItemAttr::kUncensoredCode, nCode);
  _SetText(pItem, ItemAttr::kUncensoredShort, CComBSTR(pText->pszShort));
  _SetText(pItem, ItemAttr::kUncensoredFull, CComBSTR(pText->pszFull));
}

namespace {

// The service's statuses of an edited video, once 3 and the edit status have been looked at.
struct SServerStatusRow {
  INT s;
  E_UPLOAD_ITEM_STATUS eStatus;
};
constexpr SServerStatusRow kServerStatuses[] = {
    {0, UPLOAD_ITEM_UPLOADED}, {1, UPLOAD_ITEM_IN_REVIEW}, {2, UPLOAD_ITEM_PUBLIC},
    {5, UPLOAD_ITEM_HELD},     {6, UPLOAD_ITEM_REJECTED},  {7, UPLOAD_ITEM_PUBLIC_RESTRICTED},
};

// The item status of service status |s| on an item of edit status |e|; 0 for none.
INT ItemStatusOf(INT s, INT e) {
  if (s == 3) return UPLOAD_ITEM_PROCESS_FAILED;
  if (e == 0) return UPLOAD_ITEM_NOT_EDITED;
  for (const SServerStatusRow& row : kServerStatuses) {
    if (row.s == s) return row.eStatus;
  }
  if (s == 4 || s >= 128) return UPLOAD_ITEM_SERVICE_ERROR;
  return 0;
}

}  // namespace

INT CUploadListManger::MapServerStatus(IUploadList* pItem, INT s) {
  const INT nStatus = ItemStatusOf(s, _GetInt(pItem, ItemAttr::kEditStatus));
  if (nStatus != 0) _SetStatus(pItem, nStatus);
  return nStatus;
}

void CUploadListManger::ApplyServerStatus(const Platform::WString& strVid, INT s, bool bFire) {
  // bFire does not apply to the local item: its event fires whenever the code maps to a status.
  if (CComPtr<IUploadList> spLocal = _FindUploadFileItemByVid(strVid); spLocal && s != 91) {
    if (MapServerStatus(spLocal, s) != 0) Fire_OnUploadFileStatusChange(spLocal);
  }
  const auto applyToListed = [&](IUploadList* pListed) {
    // Codes from 128 up reach the local item alone; listed copies keep their status.
    if (pListed == nullptr || s >= 128) return;
    // 91 must be caught before MapServerStatus, which would turn it into UPLOAD_ITEM_NOT_EDITED or
    // ignore it.
    if (s == 91) {
      _SetStatus(pListed, UPLOAD_ITEM_TRANSFERRING);
      if (bFire) Fire_OnUpdateVideoItem(pListed);
    } else if (MapServerStatus(pListed, s) != 0 && bFire) {
      Fire_OnUpdateVideoItem(pListed);
    }
  };
  applyToListed(_FindUploadVideoItemByVid(strVid));
  applyToListed(_FindAlbumVideoItemByVid(strVid));
}

void CUploadListManger::_ReportUserAction(ULONG ulAction) {
  constexpr UINT kCommand = 190;
  CComPtr<IReportRecord> spRecord;
  FileCoCreateInstance(Host::kOmviraModule, Host::CLSID_ReportRecord, nullptr, 0x17,
                       IidOf<IReportRecord>(), reinterpret_cast<void**>(spRecord.Receive()));
  CComPtr<INoRealStat> spStat;
  GetNoRealStatInst(spStat.Receive(), 0);
  // The record needs both objects, the text below just spStat, so a missing record does not stop
  // the text report. Action 7 gives the text "cmd=190&actionid=7".
  if (spRecord && spStat) {
    spRecord->SetCommand(kCommand);
    spRecord->SetIntField(12, static_cast<INT>(ulAction));
    spStat->SubmitRecord(spRecord);
  }
  if (spStat) {
    Platform::WString strText;
    Platform::FormatTo(strText, Platform::WStringView(OLESTR("cmd=%u&actionid=%lu")), kCommand,
                       ulAction);
    spStat->ReportText(2, CComBSTR(strText));
  }
}
