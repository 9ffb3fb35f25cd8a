// The way from the page's server to the manager: connection threads queue their work here and
// wait; the manager's owner thread, pumping its messages, does it. Items are named by their
// UploadID towards the page and looked up again for each call, so no pointer leaves the thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "manager/IUploadListManger.h"
#include "platform/Lock.h"
#include "platform/MessageLoop.h"
#include "webui/WebServer.h"

namespace TarvexWebUi {

// The words the page shows, from the tool that knows them.
struct SBridgeWords {
  std::function<std::string(int nStatus)> statusName;
  std::function<std::string(int nStatus)> videoStatusName;  // a listed video's status
  std::function<std::string(int nResult)> recommendText;    // OnRecommendVideoResult's result
  std::function<std::string(const std::string& strCode)> errorText;  // "type.code" to words
  std::function<bool(int nStatus)> isActive;  // being digested or transferred
  // Why a typed path cannot be queued, in words after its name; empty when it can.
  std::function<std::string(const std::string& strPath)> fileProblem;
};

// The account and the queue's settings as the page sees and changes them; a setting without
// its setter is shown but cannot be changed (a loaded component keeps its own). The functions
// run on the owner thread.
struct SBridgeSettings {
  std::string strAccount;             // the signed-in account's number
  std::function<int()> runningLimit;  // uploads at once
  std::function<void(int nLimit)> setRunningLimit;
  std::function<std::uint64_t()> bandwidthCap;  // bytes per second; 0: none
  std::function<void(std::uint64_t ullBytesPerSecond)> setBandwidthCap;
  // Covers are handed to the page only from this host ("http://host:port"; none when empty).
  std::string strImageHost;
};

class CManagerBridge final : public IWebBackend, public Platform::IMessageSink {
 public:
  // On the manager's owner thread; |pManager| must outlive the bridge. Work that waits longer
  // than |nWaitMs| for the owner thread is answered as refused.
  CManagerBridge(IUploadListManger* pManager, SBridgeWords words, SBridgeSettings settings = {},
                 int nWaitMs = 10000);
  // On the owner thread; work still queued is answered as refused.
  ~CManagerBridge() override;
  CManagerBridge(const CManagerBridge&) = delete;
  CManagerBridge& operator=(const CManagerBridge&) = delete;

  Platform::WindowHandle Window() const { return m_window.Handle(); }
  // Sends the manager's events to |pServer|'s pages from now until Close. Owner thread.
  void Forward(CWebServer* pServer);
  // On the owner thread: work queued now or later is answered as refused at once.
  void Close();

  // IWebBackend, from any thread.
  Json::Value State() override;
  Json::Value Library() override;
  Json::Value Progress() override;
  bool Call(const SPageCall& call, const Json::Value& args, Json::Value& result,
            std::string& strError) override;

  LRESULT OnWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  struct SJob;
  class CManagerSink;
  // |pItem| is a queue item or a listed video, as the event has it; |values| are its numbers.
  void _OnManagerEvent(DISPID dispid, IDispatch* pItem, std::initializer_list<LONG> values = {});
  Json::Value _ItemJson(IUploadList* pItem);
  Json::Value _VideoJson(IUploadList* pItem);
  Json::Value _VideosJson();
  Json::Value _AlbumsJson();
  Json::Value _AlbumJson();
  Json::Value _ChoicesJson();
  // What changes while an item waits or moves: its status in words, pause and retry state.
  void _AddStatus(IUploadList* pItem, int nStatus, Json::Value& item);
  // Runs |work| on the owner thread and waits for it; false when it did not run in time.
  bool _OnOwner(std::function<void()> work);
  Json::Value _StateOnOwner();
  Json::Value _LibraryOnOwner();
  Json::Value _SettingsJson() const;
  bool _CallOnOwner(const SPageCall& call, const Json::Value& args, Json::Value& result,
                    std::string& strError);

  IUploadListManger* m_pManager;
  SBridgeWords m_words;
  SBridgeSettings m_settings;
  int m_nWaitMs;
  Platform::CMessageWindow m_window;
  std::unique_ptr<CManagerSink> m_pSink;
  CWebServer* m_pServer = nullptr;
  Platform::CCriticalSection m_lock;  // guards m_jobs
  std::deque<std::shared_ptr<SJob>> m_jobs;
  bool m_bClosed = false;  // guarded by m_lock
  int m_nSortType = 0;     // the manager tells it only by OnUploadSortTypeChange
};

}  // namespace TarvexWebUi
