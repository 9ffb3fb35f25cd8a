// CUploadModel: the COM class UploadModel. Keeps the registry of upload tasks, forwards the
// caller's commands to their workers and relays what the workers report from their threads to
// the thread that created the model, where it fires the events and sends the result reports.
#pragma once

#include <map>
#include <memory>

#include "platform/ComObject.h"
#include "platform/ComTypes.h"
#include "platform/ConnectionPoint.h"
#include "platform/DispatchImpl.h"
#include "platform/RelayWindow.h"
#include "platform/Socket.h"
#include "upload/IUploadCallback.h"
#include "upload/IUploadModel.h"

class CTaskThread;

// The connection point of _ITarvexUploadEvents with its two events. Delivery is synchronous and
// in connection order; a sink may call back into the model from its handler.
template <class T>
class CProxy_ITarvexUploadEvents : public IConnectionPointImpl<T, &DIID__ITarvexUploadEvents> {
 public:
  HRESULT Fire_OnUploadEvent(INT testID, INT eventID, LONGLONG param1, LONGLONG param2) {
    return this->Fire(DISPID_ONUPLOADEVENT, testID, eventID, param1, param2);
  }
  HRESULT Fire_OnUploadError(INT testID, BSTR errorCode, BSTR errorMsg) {
    return this->Fire(DISPID_ONUPLOADERROR, testID, errorCode, errorMsg);
  }

 protected:
  ~CProxy_ITarvexUploadEvents() = default;
};

// Single-threaded: every method, relay handler and event runs on the owner thread (the thread
// that constructed the model), which must pump its messages. Workers reach the model only
// through IUploadCallback, which posts to the relay window and returns.
class CUploadModel : public CComObjectRootEx<CComSingleThreadModel>,
                     public CComCoClass<CUploadModel, &CLSID_UploadModel>,
                     public IDispatchImpl<CUploadModel, IUploadModel, kUploadModelDispatch>,
                     public CProxy_ITarvexUploadEvents<CUploadModel>,
                     public IConnectionPointContainerImpl<CUploadModel>,
                     public IUploadCallback {
 public:
  CUploadModel();
  CUploadModel(const CUploadModel&) = delete;
  CUploadModel& operator=(const CUploadModel&) = delete;

  DECLARE_NOT_AGGREGATABLE(CUploadModel)
  // A client creating the class through its class object gets the one instance of the process.
  DECLARE_CLASSFACTORY_SINGLETON(CUploadModel)

  BEGIN_COM_MAP(CUploadModel)
  COM_INTERFACE_ENTRY(IUploadModel)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  BEGIN_CONNECTION_POINT_MAP(CUploadModel)
  CONNECTION_POINT_ENTRY(DIID__ITarvexUploadEvents)
  END_CONNECTION_POINT_MAP()

  // The class object of UploadModel (singleton, no aggregation), handed out as |riid|.
  static HRESULT CreateClassObject(REFIID riid, void** ppv);

  // IUploadModel
  STDMETHODIMP AddTask(BSTR bsFilePath, LONG* pTaskId) override;
  STDMETHODIMP RemoveTask(LONG testID, LONG* pResult) override;
  STDMETHODIMP StartTask(LONG testID, LONG* pResult) override;
  STDMETHODIMP StopTask(LONG testID, LONG* pResult) override;
  STDMETHODIMP ResumeTask(LONG testID, LONG* pResult) override;
  STDMETHODIMP SuspendTask(LONG testID, LONG* pResult) override;
  STDMETHODIMP GetMD5ProcessedBytes(LONG testID, LONGLONG* pBytes) override;
  STDMETHODIMP GetSHA1ProcessedBytes(LONG testID, LONGLONG* pBytes) override;
  STDMETHODIMP GetUploadedBytes(LONG testID, LONGLONG* pBytes) override;
  STDMETHODIMP GetTotalBytes(LONG testID, LONGLONG* pBytes) override;
  STDMETHODIMP GetUploadSpeed(LONG testID, LONGLONG* pSpeed) override;
  STDMETHODIMP SetUploadTaskInfo(LONG testID, BSTR sha1, BSTR md5, BSTR vid, BSTR serverName,
                                 INT serverPort, BSTR checkKey, BSTR fid) override;
  STDMETHODIMP GetUploadTaskInfo(LONG testID, IDispatch** ppInfo) override;
  STDMETHODIMP RemoveAllTask() override;
  STDMETHODIMP StartUploadWithVerification(LONG testID, BSTR bstrVerificationKey,
                                           BSTR bstrVerificationRandKey, LONG* pResult) override;

  // IUploadCallback (any thread): posts the notice to the relay window.
  int OnTaskEvent(int nTaskId, int nEventId, int nParam1, int nParam2) override;
  int OnTaskNeedUploadInfo(int nTaskId) override;
  int OnTaskError(int nTaskId, int nErrorType, int nErrorCode) override;

  // Relay handlers (owner thread).
  LRESULT OnNeedUploadInfoMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  LRESULT OnEventMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  LRESULT OnErrorMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

  // The number of registered tasks (for the owner's diagnostics and tests).
  size_t GetTaskCount() const { return m_mapTasks.size(); }

  // Stops every task and waits until all of their threads have ended. Done before destruction
  // begins, so that no task thread calls into a model whose destructor runs.
  void FinalRelease();

 protected:
  ~CUploadModel() override;  // where CTaskThread is complete

 private:
  CTaskThread* _FindTask(LONG nTaskId) const;
  // The steps RemoveTask takes for one worker, which it then deletes.
  void _ReportAndStop(CTaskThread* pTask);

  Platform::CSocketsScope m_sockets;  // declared first: ended after every task's connection
  LONG m_nTaskIdCounter = 0;
  std::map<LONG, std::unique_ptr<CTaskThread>> m_mapTasks;
  Platform::RelayWindow m_relay;
};
