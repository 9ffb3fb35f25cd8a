// IUploadModel: the upload engine's COM face. A caller adds a task per local file, starts,
// suspends, resumes, stops and removes it by id, reads its progress, and hears every step as an
// event of _ITarvexUploadEvents on its own thread.
#pragma once

#include "platform/ComTypes.h"
#include "platform/DispatchImpl.h"

#define TVX_CLSID_UPLOADMODEL_TEXT "{183E7B58-C5D8-46D9-9C07-CFADE9B99BBC}"
#define TVX_IID_IUPLOADMODEL_TEXT "{C1FC5164-CE6F-440E-BD17-CF1DD7D94D62}"
#define TVX_DIID_ITARVEXUPLOADEVENTS_TEXT "{04EC4CBB-96C0-4DF8-810F-5D024F770CC4}"

inline constexpr CLSID CLSID_UploadModel = TvxGuidFromString(TVX_CLSID_UPLOADMODEL_TEXT);
inline constexpr IID IID_IUploadModel = TvxGuidFromString(TVX_IID_IUPLOADMODEL_TEXT);
inline constexpr IID DIID__ITarvexUploadEvents =
    TvxGuidFromString(TVX_DIID_ITARVEXUPLOADEVENTS_TEXT);

// Events of a task, fired as OnUploadEvent(task id, event id, param1, param2). param2 is 0 for
// every event; param1 is 0 except for EVENT_UPLOAD_TRANSFER_END (the success flag).
enum E_UPLOAD_EVENT : int {
  EVENT_UPLOAD_START = 1,           // a fresh StartTask began
  EVENT_UPLOAD_REQUESTBEGIN = 2,    // the upload-info request is about to be sent
  EVENT_UPLOAD_REQUESTEND = 3,      // upload-info reply accepted: task info complete
  EVENT_UPLOAD_TRANSFER_BEGIN = 4,  // the transfer started or resumed
  EVENT_UPLOAD_TRANSFER_END = 6,    // the transfer ended; param1 1 when the server holds the file
  EVENT_UPLOAD_MD5_BEGIN = 101,     // the MD5 worker learned the file size
  EVENT_UPLOAD_MD5_PROGRESS = 102,  // reserved; not raised by the digest workers
  EVENT_UPLOAD_MD5_END = 103,       // "Md5" written
  EVENT_UPLOAD_SHA_BEGIN = 201,
  EVENT_UPLOAD_SHA_PROGRESS = 202,      // reserved
  EVENT_UPLOAD_SHA_END = 203,           // "Sha1" written
  EVENT_UPLOAD_VERIFY_BEGIN = 301,      // the verification-status request is about to be sent
  EVENT_UPLOAD_NEED_VERIFY_CODE = 303,  // answer with StartUploadWithVerification
};

// _ITarvexUploadEvents (dispinterface), called on the thread that created the model:
//   [id(1)] void OnUploadEvent(int testID, int eventID, __int64 param1, __int64 param2);
//   [id(2)] void OnUploadError(int testID, BSTR errorCode, BSTR errorMsg);
// errorCode is "type.code" (for example "1.100003"); errorMsg may be empty.
inline constexpr DISPID DISPID_ONUPLOADEVENT = 1;
inline constexpr DISPID DISPID_ONUPLOADERROR = 2;

// _ITarvexUploadEvents as the type library declares it; a description (no invokers), checked
// against the library by the module tests.
inline constexpr Platform::DispMemberInfo kTarvexUploadEventsMembers[] = {
    {"OnUploadEvent",
     DISPID_ONUPLOADEVENT,
     Platform::DispKind::kMethod,
     nullptr,
     {Platform::DispIn("testID", VT_INT), Platform::DispIn("eventID", VT_INT),
      Platform::DispIn("param1", VT_I8), Platform::DispIn("param2", VT_I8)}},
    {"OnUploadError",
     DISPID_ONUPLOADERROR,
     Platform::DispKind::kMethod,
     nullptr,
     {Platform::DispIn("testID", VT_INT), Platform::DispIn("errorCode", VT_BSTR),
      Platform::DispIn("errorMsg", VT_BSTR)}},
};

// Every method may be called only on the thread that created the model ("只能在主线程调用").
// Out values are zeroed first (GetUploadTaskInfo aside); a null out pointer gives E_POINTER.
// A task id the model does not hold gives S_OK with zero results and no action.
struct IUploadModel : IDispatch {
  // 1: the task id for |bsFilePath| (an existing task of the same path keeps its id); 0 for a
  // null or empty path. The task is not started.
  virtual HRESULT STDMETHODCALLTYPE AddTask(BSTR bsFilePath, LONG* pTaskId) = 0;
  // 2: stops and removes the task; 1 when one was removed.
  virtual HRESULT STDMETHODCALLTYPE RemoveTask(LONG testID, LONG* pResult) = 0;
  // 3: starts or continues the task; 0 while its transfer already runs.
  virtual HRESULT STDMETHODCALLTYPE StartTask(LONG testID, LONG* pResult) = 0;
  // 4: stops digesting and the transfer; the transfer ends with EVENT_UPLOAD_TRANSFER_END.
  virtual HRESULT STDMETHODCALLTYPE StopTask(LONG testID, LONG* pResult) = 0;
  // 5, 6: holds and releases the task's threads at their next check point.
  virtual HRESULT STDMETHODCALLTYPE ResumeTask(LONG testID, LONG* pResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE SuspendTask(LONG testID, LONG* pResult) = 0;
  // 7, 8: bytes digested so far; 0 without a digest worker.
  virtual HRESULT STDMETHODCALLTYPE GetMD5ProcessedBytes(LONG testID, LONGLONG* pBytes) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSHA1ProcessedBytes(LONG testID, LONGLONG* pBytes) = 0;
  // 9: the next offset the upload server confirmed.
  virtual HRESULT STDMETHODCALLTYPE GetUploadedBytes(LONG testID, LONGLONG* pBytes) = 0;
  // 10: the file size, 0 until known.
  virtual HRESULT STDMETHODCALLTYPE GetTotalBytes(LONG testID, LONGLONG* pBytes) = 0;
  // 11: smoothed bytes per second, sampled at most once a second.
  virtual HRESULT STDMETHODCALLTYPE GetUploadSpeed(LONG testID, LONGLONG* pSpeed) = 0;
  // 12: presets what the task would otherwise compute or ask for. Null or empty texts leave a
  // field unchanged; the port always replaces. Late-bound callers omitting |fid| pass "0".
  virtual HRESULT STDMETHODCALLTYPE SetUploadTaskInfo(LONG testID, BSTR sha1, BSTR md5, BSTR vid,
                                                      BSTR serverName, INT serverPort,
                                                      BSTR checkKey, BSTR fid) = 0;
  // 13: the task info node ("Md5", "Sha1", "Vid", "CheckKey", "ServerName", "Fid",
  // "ServerPort"), with a reference; |*ppInfo| untouched for an unknown task.
  virtual HRESULT STDMETHODCALLTYPE GetUploadTaskInfo(LONG testID, IDispatch** ppInfo) = 0;
  // 14: removes every task; ids are not handed out again.
  virtual HRESULT STDMETHODCALLTYPE RemoveAllTask() = 0;
  // 15: the answer to EVENT_UPLOAD_NEED_VERIFY_CODE; both values go with every later
  // upload-info request of the task.
  virtual HRESULT STDMETHODCALLTYPE StartUploadWithVerification(LONG testID,
                                                                BSTR bstrVerificationKey,
                                                                BSTR bstrVerificationRandKey,
                                                                LONG* pResult) = 0;

 protected:
  ~IUploadModel() = default;
};

TVX_DECLARE_IID(IUploadModel, TVX_IID_IUPLOADMODEL_TEXT);

// The late-bound face of IUploadModel.
inline constexpr Platform::DispMemberInfo kUploadModelMembers[] = {
    Platform::DispMethod<&IUploadModel::AddTask>(
        "AddTask", 1,
        {Platform::DispIn("bsFilePath", VT_BSTR), Platform::DispRetval("pTaskId", VT_I4)}),
    Platform::DispMethod<&IUploadModel::RemoveTask>(
        "RemoveTask", 2,
        {Platform::DispIn("testID", VT_I4), Platform::DispRetval("pResult", VT_I4)}),
    Platform::DispMethod<&IUploadModel::StartTask>(
        "StartTask", 3,
        {Platform::DispIn("testID", VT_I4), Platform::DispRetval("pResult", VT_I4)}),
    Platform::DispMethod<&IUploadModel::StopTask>(
        "StopTask", 4, {Platform::DispIn("testID", VT_I4), Platform::DispRetval("pResult", VT_I4)}),
    Platform::DispMethod<&IUploadModel::ResumeTask>(
        "ResumeTask", 5,
        {Platform::DispIn("testID", VT_I4), Platform::DispRetval("pResult", VT_I4)}),
    Platform::DispMethod<&IUploadModel::SuspendTask>(
        "SuspendTask", 6,
        {Platform::DispIn("testID", VT_I4), Platform::DispRetval("pResult", VT_I4)}),
    Platform::DispMethod<&IUploadModel::GetMD5ProcessedBytes>(
        "GetMD5ProcessedBytes", 7,
        {Platform::DispIn("testID", VT_I4), Platform::DispRetval("pBytes", VT_I8)}),
    Platform::DispMethod<&IUploadModel::GetSHA1ProcessedBytes>(
        "GetSHA1ProcessedBytes", 8,
        {Platform::DispIn("testID", VT_I4), Platform::DispRetval("pBytes", VT_I8)}),
    Platform::DispMethod<&IUploadModel::GetUploadedBytes>(
        "GetUploadedBytes", 9,
        {Platform::DispIn("testID", VT_I4), Platform::DispRetval("pBytes", VT_I8)}),
    Platform::DispMethod<&IUploadModel::GetTotalBytes>(
        "GetTotalBytes", 10,
        {Platform::DispIn("testID", VT_I4), Platform::DispRetval("pBytes", VT_I8)}),
    Platform::DispMethod<&IUploadModel::GetUploadSpeed>(
        "GetUploadSpeed", 11,
        {Platform::DispIn("testID", VT_I4), Platform::DispRetval("pSpeed", VT_I8)}),
    Platform::DispMethod<&IUploadModel::SetUploadTaskInfo>(
        "SetUploadTaskInfo", 12,
        {Platform::DispIn("testID", VT_I4), Platform::DispIn("sha1", VT_BSTR),
         Platform::DispIn("md5", VT_BSTR), Platform::DispIn("vid", VT_BSTR),
         Platform::DispIn("serverName", VT_BSTR), Platform::DispIn("serverPort", VT_INT),
         Platform::DispIn("checkKey", VT_BSTR),
         Platform::DispOptionalText("fid", VT_BSTR, OLESTR("0"))}),
    Platform::DispMethod<&IUploadModel::GetUploadTaskInfo>(
        "GetUploadTaskInfo", 13,
        {Platform::DispIn("testID", VT_I4), Platform::DispRetval("ppInfo", VT_DISPATCH)}),
    Platform::DispMethod<&IUploadModel::RemoveAllTask>("RemoveAllTask", 14, {}),
    Platform::DispMethod<&IUploadModel::StartUploadWithVerification>(
        "StartUploadWithVerification", 15,
        {Platform::DispIn("testID", VT_I4), Platform::DispIn("bstrVerificationKey", VT_BSTR),
         Platform::DispIn("bstrVerificationRandKey", VT_BSTR),
         Platform::DispRetval("pResult", VT_I4)}),
};

inline constexpr Platform::DispInterfaceInfo kUploadModelDispatch{
    "IUploadModel", &TvxInterfaceId<IUploadModel>::value,
    Platform::DispInterfaceKind::kDispatchDerived, kUploadModelMembers};
static_assert(Platform::DispInterfaceIsConsistent(kUploadModelDispatch));
