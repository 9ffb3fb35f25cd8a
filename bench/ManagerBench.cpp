// The upload list manager with a long queue: a batch of n files added, the list saved, loaded
// by a new manager at sign-in, and a queue operation with every running slot taken; then the
// whole cycle in one run. Beside them, what one model event and a whole queue run cost at n
// queued, and the list node's append under the add and the load. The files exist (empty) so that
// every item keeps a real size and time; the model is scripted, so no upload runs and the figures
// are the manager's own work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/HostConfig.h"
#include "host/ReportLog.h"
#include "host/TarvexCommand.h"
#include "manager/UploadListManger.h"
#include "platform/ComBstr.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/ConnectionPoint.h"
#include "platform/DispatchImpl.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"
#include "upload/IUploadModel.h"
#include "upload/UploadModel.h"
#include "uploadlist/UploadList.h"

namespace {

constexpr DWORD kUin = 30003;
constexpr int kMaxFiles = 10000;
// The start delay after sign-in (its tick starts the loaded queue).
constexpr ULONG kAutoUploadDelayMs = 50000;

// A model that takes every task and starts it, and fires events only when asked.
class CBenchModel : public CComObjectRootEx<CComSingleThreadModel>,
                    public IDispatchImpl<CBenchModel, IUploadModel, kUploadModelDispatch>,
                    public CProxy_ITarvexUploadEvents<CBenchModel>,
                    public IConnectionPointContainerImpl<CBenchModel> {
 public:
  BEGIN_COM_MAP(CBenchModel)
  COM_INTERFACE_ENTRY(IUploadModel)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  BEGIN_CONNECTION_POINT_MAP(CBenchModel)
  CONNECTION_POINT_ENTRY(DIID__ITarvexUploadEvents)
  END_CONNECTION_POINT_MAP()

  void Event(LONG nTaskId, int nEventId, LONGLONG llParam1 = 0) {
    Fire_OnUploadEvent(nTaskId, nEventId, llParam1, 0);
  }

  STDMETHODIMP AddTask(BSTR /*bsFilePath*/, LONG* pTaskId) override {
    *pTaskId = ++m_nLastId;
    return S_OK;
  }
  STDMETHODIMP RemoveTask(LONG /*testID*/, LONG* pResult) override { return One(pResult); }
  STDMETHODIMP StartTask(LONG /*testID*/, LONG* pResult) override { return One(pResult); }
  STDMETHODIMP StopTask(LONG /*testID*/, LONG* pResult) override { return One(pResult); }
  STDMETHODIMP ResumeTask(LONG /*testID*/, LONG* pResult) override { return One(pResult); }
  STDMETHODIMP SuspendTask(LONG /*testID*/, LONG* pResult) override { return One(pResult); }
  STDMETHODIMP GetMD5ProcessedBytes(LONG /*testID*/, LONGLONG* pBytes) override {
    return Zero(pBytes);
  }
  STDMETHODIMP GetSHA1ProcessedBytes(LONG /*testID*/, LONGLONG* pBytes) override {
    return Zero(pBytes);
  }
  STDMETHODIMP GetUploadedBytes(LONG /*testID*/, LONGLONG* pBytes) override { return Zero(pBytes); }
  STDMETHODIMP GetTotalBytes(LONG /*testID*/, LONGLONG* pBytes) override { return Zero(pBytes); }
  STDMETHODIMP GetUploadSpeed(LONG /*testID*/, LONGLONG* pSpeed) override { return Zero(pSpeed); }
  STDMETHODIMP SetUploadTaskInfo(LONG /*testID*/, BSTR /*sha1*/, BSTR /*md5*/, BSTR /*vid*/,
                                 BSTR /*serverName*/, INT /*serverPort*/, BSTR /*checkKey*/,
                                 BSTR /*fid*/) override {
    return S_OK;
  }
  STDMETHODIMP GetUploadTaskInfo(LONG /*testID*/, IDispatch** /*ppInfo*/) override { return S_OK; }
  STDMETHODIMP RemoveAllTask() override { return S_OK; }
  STDMETHODIMP StartUploadWithVerification(LONG /*testID*/, BSTR /*key*/, BSTR /*randKey*/,
                                           LONG* pResult) override {
    return One(pResult);
  }

 private:
  static HRESULT One(LONG* p) {
    *p = 1;
    return S_OK;
  }
  static HRESULT Zero(LONGLONG* p) {
    *p = 0;
    return S_OK;
  }

  LONG m_nLastId = 0;
};

// The model each new CBenchManager takes.
IUploadModel*& NextModel() {
  static IUploadModel* s_pModel = nullptr;
  return s_pModel;
}

class CBenchManager : public CUploadListManger {
 public:
  HRESULT FinalConstruct() {
    _SetModel(NextModel());
    return CUploadListManger::FinalConstruct();
  }
  // A web reply of |eKind| as the HTTP service would hand it over.
  void Reply(E_WEB_REQUEST eKind, std::string_view json) {
    GetWebRequests().HandleReply(eKind, json);
  }
};

[[noreturn]] void Fail(const char* pszWhat) {
  std::fprintf(stderr, "cannot create the %s\n", pszWhat);
  std::exit(1);
}

// A manager over a model of its own, with the item and model pointers the steps need.
struct SManager {
  CComPtr<IUploadModel> spModel;
  CBenchModel* pModel = nullptr;
  CComPtr<IUploadListManger> spManager;
  CBenchManager* pManager = nullptr;

  SManager() {
    CComObject<CBenchModel>* pNewModel = nullptr;
    if (FAILED(CComObject<CBenchModel>::CreateInstance(&pNewModel))) Fail("model");
    spModel = static_cast<IUploadModel*>(pNewModel);
    pModel = pNewModel;
    NextModel() = spModel.Get();
    CComObject<CBenchManager>* pNew = nullptr;
    if (FAILED(CComObject<CBenchManager>::CreateInstance(&pNew))) Fail("manager");
    NextModel() = nullptr;
    spManager = static_cast<IUploadListManger*>(pNew);
    pManager = pNew;
  }

  CComPtr<IUploadList> FileList() const {
    CComPtr<IDispatch> spDisp;
    spManager->GetUploadFileList(spDisp.Receive());
    return ComQuery<IUploadList>(spDisp);
  }
  LONG Count() const {
    LONG n = 0;
    FileList()->get_ChildCount(&n);
    return n;
  }
  CComPtr<IUploadList> Item(LONG i) const {
    CComPtr<IDispatch> spDisp;
    FileList()->get_Child(i, spDisp.Receive());
    return ComQuery<IUploadList>(spDisp);
  }
  LONG TaskId(LONG i) const {
    INT n = 0;
    Item(i)->GetAttributeInt(CComBSTR(ItemAttr::kTaskId), &n, 0);
    return n;
  }
};

// The host as the client sets it up: a signed-in account, online, app data in a private
// folder, timers fired by hand, and n files on disk.
class CBenchHost {
 public:
  CBenchHost() : m_strDir(Platform::MakeTempDirectory(OLESTR("tvx-manager-bench-")).value_or(u"")) {
    Host::CHostConfig& config = Host::CHostConfig::Instance();
    config.Reset();
    config.SetAppDataPath(Platform::Utf16ToUtf8(Platform::JoinPath(m_strDir, OLESTR("appdata/"))));
    config.SetLogin({kUin, "bench-key", ""});
    config.SetOnline(true);
    m_strListFile = Platform::JoinPath(
        m_strDir,
        Platform::Utf8ToUtf16("appdata/xml/0/KWUploadFile" + std::to_string(kUin) + ".xml"));
    m_pTimers = std::make_unique<Host::CScopedManualTimers>();
    const Platform::WString strFiles = Platform::JoinPath(m_strDir, OLESTR("files"));
    Platform::CreateDirectories(strFiles);
    for (int i = 0; i < kMaxFiles; ++i) {
      char szName[32];
      std::snprintf(szName, sizeof(szName), "video-%05d.mp4", i);
      Platform::WString strPath = Platform::JoinPath(strFiles, Platform::Utf8ToUtf16(szName));
      Platform::CFile file;
      file.Open(strPath, Platform::FileMode::CreateTruncate);
      m_paths.emplace_back(strPath);
    }
  }
  ~CBenchHost() {
    m_pTimers.reset();
    Host::CHostConfig::Instance().Reset();
    if (!m_strDir.empty()) Platform::RemoveDirectoryTree(m_strDir);
  }
  CBenchHost(const CBenchHost&) = delete;
  CBenchHost& operator=(const CBenchHost&) = delete;

  bool IsReady() const { return !m_strDir.empty() && m_paths.size() == kMaxFiles; }
  const CComBSTR& Path(std::size_t i) const { return m_paths[i]; }
  Host::CScopedManualTimers& Timers() { return *m_pTimers; }

  // Leaves no list file behind for the next sign-in, and drops what the report channel kept.
  void Forget() const {
    Platform::RemoveFile(m_strListFile);
    Host::CReportLog::Instance().Clear();
  }
  const Platform::WString& ListFile() const { return m_strListFile; }

 private:
  Platform::WString m_strDir;
  Platform::WString m_strListFile;
  std::unique_ptr<Host::CScopedManualTimers> m_pTimers;
  std::vector<CComBSTR> m_paths;
};

CBenchHost* g_pHost = nullptr;

void AddBatch(const SManager& manager, int n) {
  for (int i = 0; i < n; ++i) {
    manager.spManager->AddUploadFile(g_pHost->Path(static_cast<std::size_t>(i)), n);
  }
}

// A signed-in manager holding the batch of |n|: the first items run, every slot taken.
std::unique_ptr<SManager> QueuedManager(int n) {
  auto pManager = std::make_unique<SManager>();
  g_pHost->Forget();
  pManager->spManager->OnLoginStateChange(1);
  pManager->spManager->OnGetWebKey();
  AddBatch(*pManager, n);
  Platform::RunMessagesUntilIdle();
  return pManager;
}

bool SlotsFull(const SManager& manager) {
  return manager.pManager->GetCurrentUploadCount() >= manager.pManager->GetRunningLimit();
}

// Step 1: n files added as one batch by a signed-in manager; the batch's end starts the first
// ones and the rest wait.
void BM_AddBatch(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    state.PauseTiming();
    auto pManager = std::make_unique<SManager>();
    g_pHost->Forget();
    pManager->spManager->OnLoginStateChange(1);
    pManager->spManager->OnGetWebKey();
    state.ResumeTiming();
    AddBatch(*pManager, n);
    state.PauseTiming();
    if (pManager->Count() != n || !SlotsFull(*pManager)) state.SkipWithError("batch not queued");
    pManager.reset();
    Platform::RunMessagesUntilIdle();
    state.ResumeTiming();
  }
}

// Step 2: the list of n items written for the signed-in account.
void BM_Save(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::unique_ptr<SManager> pManager = QueuedManager(n);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    if (pManager->spManager->SaveUploadFileList() != S_OK) state.SkipWithError("save failed");
  }
  state.SetLabel(std::to_string(Platform::FileSize(g_pHost->ListFile())) + " bytes");
  g_pHost->Forget();
}

// Step 3: a new manager loading the saved list of n items at sign-in.
void BM_Load(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  {
    std::unique_ptr<SManager> pWriter = QueuedManager(n);
    pWriter->spManager->SaveUploadFileList();
  }
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    auto pManager = std::make_unique<SManager>();
    pManager->spManager->OnLoginStateChange(1);
    state.PauseTiming();
    if (pManager->Count() != n) state.SkipWithError("list not loaded");
    pManager.reset();
    Platform::RunMessagesUntilIdle();
    Host::CReportLog::Instance().Clear();
    state.ResumeTiming();
  }
  g_pHost->Forget();
}

// Step 4: a queue operation that starts waiting tasks (a retry of the last item) while every
// running slot is taken.
void BM_StartWaitingSlotsFull(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::unique_ptr<SManager> pManager = QueuedManager(n);
  CComPtr<IUploadList> spLast = pManager->Item(n - 1);
  if (!SlotsFull(*pManager)) state.SkipWithError("slots not full");
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    pManager->spManager->RetryUploadFileItem(spLast);
  }
  if (!SlotsFull(*pManager) || pManager->TaskId(n - 1) != 0) state.SkipWithError("started");
  Host::CReportLog::Instance().Clear();
  g_pHost->Forget();
}

// Steps 1 to 4 in one run: the batch added and saved, a new manager signing in loads it, its
// start delay starts the first items, and a retry finds every slot taken.
void BM_Cycle(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    state.PauseTiming();
    auto pFirst = std::make_unique<SManager>();
    g_pHost->Forget();
    pFirst->spManager->OnLoginStateChange(1);
    pFirst->spManager->OnGetWebKey();
    state.ResumeTiming();
    AddBatch(*pFirst, n);
    pFirst->spManager->SaveUploadFileList();
    state.PauseTiming();
    pFirst.reset();
    Platform::RunMessagesUntilIdle();
    state.ResumeTiming();
    auto pSecond = std::make_unique<SManager>();
    pSecond->spManager->OnLoginStateChange(1);
    pSecond->spManager->OnGetWebKey();
    g_pHost->Timers().FireInterval(kAutoUploadDelayMs);
    pSecond->spManager->RetryUploadFileItem(pSecond->Item(n - 1));
    state.PauseTiming();
    if (pSecond->Count() != n || !SlotsFull(*pSecond)) state.SkipWithError("cycle incomplete");
    g_pHost->Forget();
    pSecond.reset();
    Platform::RunMessagesUntilIdle();
    state.ResumeTiming();
  }
}

// Beside the cycle: one model event (a digest starting) for a running item at n queued.
void BM_ModelEvent(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::unique_ptr<SManager> pManager = QueuedManager(n);
  const LONG nTaskId = pManager->TaskId(0);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    pManager->pModel->Event(nTaskId, EVENT_UPLOAD_MD5_BEGIN);
  }
  g_pHost->Forget();
}

// Beside the cycle: the whole queue of n run through, each task with the events a real upload
// raises, each end starting the next waiting item.
void BM_RunQueue(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    state.PauseTiming();
    std::unique_ptr<SManager> pManager = QueuedManager(n);
    state.ResumeTiming();
    for (LONG i = 0; i < n; ++i) {
      const LONG nTaskId = pManager->TaskId(i);
      for (const int nEvent :
           {EVENT_UPLOAD_START, EVENT_UPLOAD_MD5_BEGIN, EVENT_UPLOAD_SHA_BEGIN,
            EVENT_UPLOAD_MD5_END, EVENT_UPLOAD_SHA_END, EVENT_UPLOAD_REQUESTBEGIN,
            EVENT_UPLOAD_REQUESTEND, EVENT_UPLOAD_TRANSFER_BEGIN}) {
        pManager->pModel->Event(nTaskId, nEvent);
      }
      pManager->pModel->Event(nTaskId, EVENT_UPLOAD_TRANSFER_END, 1);
    }
    state.PauseTiming();
    if (pManager->pManager->GetCurrentUploadCount() != 0) state.SkipWithError("queue not done");
    g_pHost->Forget();
    pManager.reset();
    Platform::RunMessagesUntilIdle();
    state.ResumeTiming();
  }
}

// Beside the cycle: one status reply naming 100 of the n queued items (spread over the list), as
// the poll's reply does for uploads under review.
void BM_StatusReply(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::unique_ptr<SManager> pManager = QueuedManager(n);
  for (LONG i = 0; i < n; ++i) {
    pManager->Item(i)->SetAttributeBSTR(CComBSTR(ItemAttr::kVid),
                                        CComBSTR(Platform::Utf8ToUtf16("v" + std::to_string(i))));
  }
  std::string strJson = R"({"em":0,"video":{"vi":[)";
  for (int k = 0; k < 100; ++k) {
    if (k != 0) strJson += ',';
    strJson += R"({"vid":"v)" + std::to_string(k * (n / 100)) + R"(","status":1})";
  }
  strJson += "]}}";
  // The first reply reads the video ids set behind the queue's back; the poll's replies after it
  // are what the figure is about.
  pManager->pManager->Reply(WEB_REQUEST_UPLOAD_STATUS, strJson);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    pManager->pManager->Reply(WEB_REQUEST_UPLOAD_STATUS, strJson);
  }
  INT nStatus = 0;
  pManager->Item(n / 100)->GetAttributeInt(CComBSTR(ItemAttr::kStatus), &nStatus, 0);
  if (nStatus != UPLOAD_ITEM_NOT_EDITED) state.SkipWithError("status not applied");
  Host::CReportLog::Instance().Clear();
  g_pHost->Forget();
}

// A page of n videos from the service (short entries, as a hostile server packs them within the
// reply's 1 MiB), read into an empty video list beside a queue of 100 items.
void BM_VideoPage(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::unique_ptr<SManager> pManager = QueuedManager(100);
  std::string strJson = R"({"s":"o","video":{"total":)" + std::to_string(n) + R"(,"vi":[)";
  for (int k = 0; k < n; ++k) {
    if (k != 0) strJson += ',';
    strJson += R"({"vid":"p)" + std::to_string(k) + R"("})";
  }
  strJson += "]}}";
  CComPtr<IDispatch> spDisp;
  pManager->spManager->GetUploadVideoList(spDisp.Receive());
  CComPtr<IUploadList> spVideos = ComQuery<IUploadList>(spDisp);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    pManager->pManager->Reply(WEB_REQUEST_UPLOAD_VIDEOS, strJson);
    state.PauseTiming();
    LONG nCount = 0;
    spVideos->get_ChildCount(&nCount);
    if (nCount != n) state.SkipWithError("page not read");
    spVideos->RemoveAll();
    state.ResumeTiming();
  }
  state.SetLabel(std::to_string(strJson.size()) + " bytes");
  Host::CReportLog::Instance().Clear();
  g_pHost->Forget();
}

// Under steps 1 and 3: n children appended to one list node, as each new item is.
void BM_ListAppend(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<CComBSTR> ids;
  ids.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) ids.emplace_back(Platform::Utf8ToUtf16("id" + std::to_string(i)));
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    CComPtr<IUploadList> spList;
    CUploadList::CreateNode(spList.Receive());
    for (const CComBSTR& bstrId : ids) {
      CComPtr<IDispatch> spChild;
      spList->AddItemEx(bstrId, spChild.Receive());
    }
    state.PauseTiming();
    spList->Internal_ClearAll();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_AddBatch)->Arg(1000)->Arg(kMaxFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Arg(1000)->Arg(kMaxFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Arg(1000)->Arg(kMaxFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartWaitingSlotsFull)->Arg(1000)->Arg(kMaxFiles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Cycle)->Arg(1000)->Arg(kMaxFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelEvent)->Arg(1000)->Arg(kMaxFiles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunQueue)
    ->Arg(1000)
    ->Arg(kMaxFiles / 4)
    ->Arg(kMaxFiles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_StatusReply)->Arg(1000)->Arg(kMaxFiles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoPage)->Arg(10000)->Arg(35000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAppend)->Arg(1000)->Arg(kMaxFiles)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CBenchHost host;
  if (!host.IsReady()) {
    std::fprintf(stderr, "cannot make the bench folder and its files\n");
    return 1;
  }
  g_pHost = &host;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_pHost = nullptr;
  return 0;
}
