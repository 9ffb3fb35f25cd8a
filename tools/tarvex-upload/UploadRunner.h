// CUploadRunner: runs a list of files through an upload model as the desktop client would: a sink
// on _ITarvexUploadEvents, every call on the owner thread, which pumps its messages meanwhile.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/DispEventSink.h"
#include "platform/MessageLoop.h"
#include "tools/tarvex-upload/ProgressView.h"
#include "upload/IUploadModel.h"

namespace TarvexTool {

class CUploadRunner final
    : public IDispEventSimpleImpl<1, CUploadRunner, &DIID__ITarvexUploadEvents>,
      public Platform::IMessageSink {
 public:
  struct SSettings {
    int nMaxRunning = 3;
    // Answers the first demand for a verification code of each file; empty: ask.
    std::string strCode;
    // Asks the user for a code (nothing: no answer). Empty: only |strCode| answers.
    std::function<std::optional<std::string>(const std::string& strPrompt)> askCode;
    // The local service's verdict on an upload; empty without the local service.
    std::function<std::optional<SVerdict>(const std::string& strVid)> verdictOf;
    // Polled while the run waits; true stops every task.
    std::function<bool()> isInterrupted;
    // How long an interrupted run waits for running transfers to end.
    int nStopWaitMs = 10000;
  };

  // |pModel| and |pView| must outlive the runner. Construct, run and destroy it on one thread.
  CUploadRunner(IUploadModel* pModel, CProgressView* pView, SSettings settings);
  ~CUploadRunner() override;
  CUploadRunner(const CUploadRunner&) = delete;
  CUploadRunner& operator=(const CUploadRunner&) = delete;

  // The target that interrupts should wake.
  Platform::WindowHandle Window() const { return m_window.Handle(); }

  // Uploads |files| (at most nMaxRunning at once, the next starting when one ends) until each
  // is done or failed, or until interrupted. False when interrupted. The files keep their
  // outcome; every task the run added is removed from the model again.
  bool Run(std::vector<SFileProgress>& files);

  // Seconds since the runner was made.
  double Now() const;

  BEGIN_SINK_MAP(CUploadRunner)
  SINK_ENTRY_INFO(DISPID_ONUPLOADEVENT, OnUploadEvent, VT_I4, VT_I4, VT_I8, VT_I8)
  SINK_ENTRY_INFO(DISPID_ONUPLOADERROR, OnUploadError, VT_I4, VT_BSTR, VT_BSTR)
  END_SINK_MAP()

  void STDMETHODCALLTYPE OnUploadEvent(LONG nTaskId, LONG nEventId, LONGLONG llParam1,
                                       LONGLONG llParam2);
  void STDMETHODCALLTYPE OnUploadError(LONG nTaskId, BSTR bstrCode, BSTR bstrMessage);

  // IMessageSink: the progress tick and the steps deferred out of event handlers.
  LRESULT OnWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  SFileProgress* _FileOf(LONG nTaskId);
  void _SetPhase(SFileProgress& file, EPhase phase);
  // Ends |file|: its task leaves the model and the next waiting file starts (both deferred).
  void _Finish(SFileProgress& file, EPhase phase);
  void _Fail(SFileProgress& file, const std::string& strMessage);
  void _StartWaiting();
  void _Sample();
  void _AskCode(std::size_t nIndex);
  void _CheckVerdict(SFileProgress& file);
  void _ReadVid(SFileProgress& file);
  void _RemoveFinishedTasks();
  void _StopAll();
  int _RunningCount() const;
  bool _AllFinished() const;

  IUploadModel* m_pModel;
  CProgressView* m_pView;
  SSettings m_settings;
  Platform::CMessageWindow m_window;
  std::int64_t m_llStartMicros;
  std::vector<SFileProgress>* m_pFiles = nullptr;
  std::vector<std::size_t> m_vecCodeAttempts;
  std::vector<LONG> m_vecToRemove;
  bool m_bStopping = false;
};

}  // namespace TarvexTool
