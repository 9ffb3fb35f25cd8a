// The upload result report and the error code report, sent to the host's report channel at fixed
// steps of a task. Fire-and-forget: a missing channel or component means nothing is sent. Owner
// thread only.
#pragma once

#include <cstdint>

#include "platform/ComTypes.h"

// The "stepid" of a result report.
enum E_UPLOAD_REPORT_STEP : int {
  STEP_TASK_START = 1,
  STEP_TRANSFER_BEGIN = 2,
  STEP_TRANSFER_END = 4,
  STEP_TASK_REMOVED = 6,
  STEP_TASK_ERROR = 21,
};

// What a result report tells of one task, as the task worker holds it.
struct SUploadTaskReport {
  std::int64_t llTaskStartTime = 0;  // seconds since 1970; 0 before the first fresh start
  int nLastErrorCode = 0;
  int nLastErrorType = 0;
  Platform::WString strVid;
  std::int64_t llAverageSpeed = 0;  // bytes per second; 0 until a transfer ended
  int nQuickFlag = 0;
  std::int64_t llFileSize = 0;
  Platform::WString strServerName;
  std::int64_t llBytesSent = 0;  // payload accepted in the current or last transfer
};

// Gathers the duration and the account text and sends the task's result report for |nStepId|.
void ReportTaskStep(const SUploadTaskReport& task, int nStepId);

// Builds "biz=100&uptype=4&clientver=..&duration=..&errno=..&errtype=..&vid=..&speed=..
// &is_sec_up=..&fsize=..&os=window..&stepid=..&svrip=..&hc_zm=..&upsize=.." (texts as they are)
// and sends it as a text report of kind 8.
void ReportUploadResult(int nDuration, int nErrorCode, int nErrorType,
                        const Platform::WString& strVid, std::int64_t llSpeed, int nStepId,
                        int nQuickFlag, std::int64_t llFileSize,
                        const Platform::WString& strServerName, const Platform::WString& strUin,
                        std::int64_t llBytesSent);

// Sends |strErrorCode| ("type.code") as a record of command 264 (string field 17) and as the text
// report "cmd=264&errorcode=..." of kind 3.
void ReportErrorCode(const Platform::WString& strErrorCode);

// The signed-in account number as decimal text; empty when nobody is signed in or the login-data
// component cannot be had.
Platform::WString GetReportUin();

// Whole seconds from |llTaskStartTime| to |llNow| (both seconds since 1970) in 32 bits; 0 when the
// task never started or the difference is negative.
int GetReportDuration(std::int64_t llTaskStartTime, std::int64_t llNow);
