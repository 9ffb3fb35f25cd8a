/*
 * Turns the state of one upload into "key=value" text for the host's report channel.
 * ReportTaskStep adds what the task does not hold, the elapsed time and the account number, and
 * passes all of it to ReportUploadResult, which joins the fields in a fixed order. ReportErrorCode
 * sends its code in two forms. No state is kept between calls: the channel and the host components
 * are fetched anew each time, and no outcome reaches the caller.
 */
#include "upload/UploadReport.h"

#include "host/Basalt.h"
#include "host/ComponentTable.h"
#include "host/LoginData.h"
#include "host/NoRealStat.h"
#include "platform/Clock.h"
#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/Format.h"

namespace {

constexpr DWORD kClassContext = 0x17;
constexpr UINT kErrorCodeCommand = 264;
constexpr UINT kErrorCodeField = 17;
constexpr INT kResultReportKind = 8;
constexpr INT kErrorCodeReportKind = 3;

// Appends one field; a field that cannot be formatted is left out rather than dropping the rest.
template <class... Args>
void Append(Platform::WString& strText, const OLECHAR* pszFormat, const Args&... args) {
  // Formatting goes into a string of its own, so a failure cannot leave half a field in |strText|.
  // The fields after the first bring their own leading "&", so a skipped one leaves no stray
  // separator.
  Platform::WString strField;
  if (Platform::FormatTo(strField, Platform::WStringView(pszFormat), args...)) strText += strField;
}

// The result of the call is not looked at: a null pointer is the sign that there is no channel,
// and the callers test for it.
CComPtr<INoRealStat> GetChannel() {
  CComPtr<INoRealStat> spChannel;
  GetNoRealStatInst(&spChannel, 0);
  return spChannel;
}

}  // namespace

int GetReportDuration(std::int64_t llTaskStartTime, std::int64_t llNow) {
  // Without this case the difference would be the whole time since 1970, about 1.7 billion
  // seconds, which fits into 32 bits and would pass for a duration.
  if (llTaskStartTime == 0) return 0;
  // Only the low 32 bits are kept. Start 1000 and now 1090 give 90; now 990 gives -10 and so 0; a
  // difference of 3,000,000,000 turns negative and gives 0 as well.
  const auto nDuration =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(llNow - llTaskStartTime));
  return nDuration < 0 ? 0 : nDuration;
}

Platform::WString GetReportUin() {
  CComPtr<ILoginData> spLoginData;
  FileCoCreateInstance(Host::kPelloxModule, Host::CLSID_LoginData, nullptr, kClassContext,
                       IidOf<ILoginData>(), reinterpret_cast<void**>(&spLoginData));
  if (!spLoginData) return {};
  // Preset to 0, so that a GetUin that writes nothing counts as nobody signed in.
  DWORD dwUin = 0;
  spLoginData->GetUin(&dwUin);
  if (dwUin == 0) return {};
  // The account number is unsigned: numbers above 2^31 stay positive.
  return Platform::Format(OLESTR("%lu"), dwUin);
}

void ReportTaskStep(const SUploadTaskReport& task, int nStepId) {
  const std::int64_t llNow = Platform::WallClockMillis() / 1000;
  ReportUploadResult(GetReportDuration(task.llTaskStartTime, llNow), task.nLastErrorCode,
                     task.nLastErrorType, task.strVid, task.llAverageSpeed, nStepId,
                     task.nQuickFlag, task.llFileSize, task.strServerName, GetReportUin(),
                     task.llBytesSent);
}

void ReportUploadResult(int nDuration, int nErrorCode, int nErrorType,
                        const Platform::WString& strVid, std::int64_t llSpeed, int nStepId,
                        int nQuickFlag, std::int64_t llFileSize,
                        const Platform::WString& strServerName, const Platform::WString& strUin,
                        std::int64_t llBytesSent) {
  const CComPtr<INoRealStat> spChannel = GetChannel();
  if (!spChannel) return;
  Platform::WString strText;
  Append(strText, OLESTR("biz=100&uptype=4"));
  Append(strText, OLESTR("&clientver=%d"), static_cast<int>(ZM_GetVersion()));
  Append(strText, OLESTR("&duration=%d"), nDuration);
  Append(strText, OLESTR("&errno=%d"), nErrorCode);
  Append(strText, OLESTR("&errtype=%d"), nErrorType);
  Append(strText, OLESTR("&vid=%s"), strVid);
  Append(strText, OLESTR("&speed=%I64d"), llSpeed);
  Append(strText, OLESTR("&is_sec_up=%d"), nQuickFlag);
  Append(strText, OLESTR("&fsize=%I64d"), llFileSize);
  Append(strText, OLESTR("&os=window%d"), static_cast<unsigned>(GetClientOsVersion()));
  Append(strText, OLESTR("&stepid=%d"), nStepId);
  Append(strText, OLESTR("&svrip=%s"), strServerName);
  Append(strText, OLESTR("&hc_zm=%s"), strUin);
  Append(strText, OLESTR("&upsize=%I64d"), llBytesSent);
  const CComBSTR bstrText(strText);
  spChannel->ReportText(kResultReportKind, bstrText);
}

void ReportErrorCode(const Platform::WString& strErrorCode) {
  CComPtr<IReportRecord> spRecord;
  FileCoCreateInstance(Host::kOmviraModule, Host::CLSID_ReportRecord, nullptr, kClassContext,
                       IidOf<IReportRecord>(), reinterpret_cast<void**>(&spRecord));
  const CComPtr<INoRealStat> spChannel = GetChannel();
  const CComBSTR bstrCode(strErrorCode);
  // The record needs both objects, the text below only the channel, so a missing record component
  // does not hold back the text.
  if (spRecord && spChannel) {
    spRecord->SetCommand(kErrorCodeCommand);
    spRecord->SetStringField(kErrorCodeField, bstrCode);
    spChannel->SubmitRecord(spRecord);
  }
  if (spChannel) {
    Platform::WString strText;
    Append(strText, OLESTR("cmd=%u"), kErrorCodeCommand);
    Append(strText, OLESTR("&errorcode=%s"), strErrorCode);
    const CComBSTR bstrText(strText);
    spChannel->ReportText(kErrorCodeReportKind, bstrText);
  }
}
