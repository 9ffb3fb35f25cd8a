// CManagerRunner: runs files through the upload list manager as the desktop client's upload page
// does: the files go in as one batch, the manager's queue starts them within its running limit,
// and the run follows the manager's events (and, when it can reach it, its model's, for the
// details the manager does not pass on). Every call on the owner thread, which pumps meanwhile.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "manager/IUploadListManagerEvents.h"
#include "manager/IUploadListManger.h"
#include "platform/ComPtr.h"
#include "platform/DispEventSink.h"
#include "platform/MessageLoop.h"
#include "tools/tarvex-upload/ProgressView.h"
#include "upload/IUploadModel.h"

namespace TarvexTool {

// The manager's item statuses as the user reads them ("waiting", "transferring", "failed", ...).
const char* ItemStatusName(int nStatus);
// Whether an item of status |nStatus| has not reached its end (neither uploaded nor failed).
bool IsUnfinishedStatus(int nStatus);

// The engine's message for an error code "type.code"; empty when it has none.
std::string UploadErrorText(const std::string& strCode);

// One entry of the manager's upload list, as --list shows it.
struct SQueueEntry {
  std::string strPath;  // UTF-8 (U+FFFD for what is not)
  int nStatus = 0;
  std::int64_t llSize = -1;  // of the file now; -1 when it is gone
  std::string strVid;
  std::string strErrorCode;
};

class CManagerRunner final : public Platform::IMessageSink {
 public:
  struct SSettings {
    // Answers the first demand for a verification code of each file; empty: ask.
    std::string strCode;
    std::function<std::optional<std::string>(const std::string& strPrompt)> askCode;
    // The local service's verdict on an upload; empty without the local service.
    std::function<std::optional<SVerdict>(const std::string& strVid)> verdictOf;
    // Polled while the run waits; true ends the run (the queue is saved first).
    std::function<bool()> isInterrupted;
  };

  // |pManager| (signed in, with its web key) and |pView| must outlive the runner; |pModel|, the
  // manager's own model, may be null. Construct, run and destroy it on the manager's thread.
  CManagerRunner(IUploadListManger* pManager, IUploadModel* pModel, CProgressView* pView,
                 SSettings settings);
  ~CManagerRunner() override;
  CManagerRunner(const CManagerRunner&) = delete;
  CManagerRunner& operator=(const CManagerRunner&) = delete;

  Platform::WindowHandle Window() const { return m_window.Handle(); }

  // The manager's upload list now.
  std::vector<SQueueEntry> Queue();
  // The item of |strPath| (UTF-8 bytes as the command line gave them), if it is queued.
  CComPtr<IUploadList> ItemOf(const std::string& strPath);

  enum class ERunKind {
    kFiles,        // |files| (absolute paths) join the queue as one batch
    kUnfinished,   // every unfinished item of the queue runs
    kRetryFailed,  // every failed item of the queue runs again
  };
  // Runs until every file of the run is done or failed, or until interrupted (false). For the
  // queue's kinds |files| is filled from the queue. The queue is saved at the end, and before
  // anything is stopped when interrupted: a stopped transfer would otherwise read as failed.
  bool Run(ERunKind kind, std::vector<SFileProgress>& files);

  double Now() const;
  // Whether the last run's end saved the upload list.
  bool ListSaved() const { return m_bListSaved; }

  // From the manager's and the model's sinks.
  void OnManagerEvent(DISPID dispid, IDispatch* pItem);
  void OnModelEvent(LONG nTaskId, LONG nEventId, LONGLONG llParam1, LONGLONG llParam2);
  void OnModelError(LONG nTaskId, BSTR bstrCode, BSTR bstrMessage);

  LRESULT OnWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  class CManagerSink;
  class CModelSink;

  std::vector<CComPtr<IUploadList>> _Items();
  // The list's items by the key ItemOf looks them up with; the first of a path wins.
  std::unordered_map<std::string, CComPtr<IUploadList>> _ItemsByKey();
  void _NoteItem(std::size_t nIndex);
  void _NoteTask(std::size_t nIndex, LONG nTaskId);
  std::optional<std::size_t> _IndexOf(IUploadList* pItem);
  std::optional<std::size_t> _IndexOfTask(LONG nTaskId);
  int _Status(IUploadList* pItem);
  void _TakeStatus(std::size_t nIndex);
  // The file arrived whole: its verdict decides how it ends.
  void _TakeUploaded(std::size_t nIndex);
  void _SetPhase(SFileProgress& file, EPhase phase);
  void _Fail(std::size_t nIndex, const std::string& strMessage);
  void _FinishFailure(std::size_t nIndex);
  void _CheckVerdict(std::size_t nIndex);
  void _AskCode(std::size_t nIndex);
  void _Sample();
  void _TakeUploaded(SFileProgress& file, std::int64_t llUploaded) const;
  // The steps of Run: the items it takes, their start, and its end (true: not interrupted).
  std::vector<CComPtr<IUploadList>> _ItemsOfList(ERunKind kind, std::vector<SFileProgress>& files);
  std::vector<CComPtr<IUploadList>> _ItemsOfFiles(const std::vector<SFileProgress>& files);
  void _StartItems(ERunKind kind, const std::vector<CComPtr<IUploadList>>& vecItems);
  bool _EndRun();
  bool _AllFinished() const;
  bool _Stalled() const;

  std::unique_ptr<CManagerSink> m_pManagerSink;
  std::unique_ptr<CModelSink> m_pModelSink;
  IUploadListManger* m_pManager;
  IUploadModel* m_pModel;
  CProgressView* m_pView;
  SSettings m_settings;
  Platform::CMessageWindow m_window;
  std::int64_t m_llStartMicros;
  std::vector<SFileProgress>* m_pFiles = nullptr;
  std::vector<CComPtr<IUploadList>> m_vecItems;  // beside *m_pFiles
  // Indexes into *m_pFiles, so that an event costs the same at the 5,000th file as at the first.
  std::unordered_map<IUnknown*, std::size_t> m_mapIndexOfItem;          // by the item's identity
  std::unordered_map<Platform::WString, std::size_t> m_mapIndexOfPath;  // files with no item yet
  std::unordered_map<LONG, std::size_t> m_mapIndexOfTask;
  std::unordered_set<LONG> m_setForeignTasks;  // looked for once, not the run's
  std::size_t m_nFinished = 0;
  std::size_t m_nWaiting = 0;
  // Until then a slot may still be freed by a task that ends after its file counted as arrived.
  double m_dSlotFreedBy = 0;
  std::vector<std::size_t> m_vecCodeAttempts;
  std::vector<bool> m_vecFailurePending;
  bool m_bStopping = false;
  bool m_bListSaved = false;
};

}  // namespace TarvexTool
