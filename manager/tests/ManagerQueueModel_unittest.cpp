// Random sequences of queue operations and model news over a scripted model, with the queue's
// promises checked after every step: the limit holds, the running count is the items that run,
// no startable item waits beside a free slot, a final status is moved by no late event, only the
// tasks of running items run in the model, and what is saved loads back the same.
//
// TVX_QUEUE_SEED picks one seed ("random" for one from the clock) and TVX_QUEUE_STEPS the steps
// per seed; a failure names the seed and the step.
#include <charconv>
#include <chrono>
#include <random>
#include <set>
#include <sstream>

#include "host/Settings.h"
#include "manager/tests/ManagerTestSupport.h"

namespace ManagerTest {
namespace {

// Batches draw from just ten paths, so files already queued are often added again. AnyTaskId
// builds the same paths to find task ids, so the size and the prefix must match there.
constexpr int kPoolSize = 10;
constexpr std::uint64_t kDefaultSeeds[] = {1, 2, 3, 4};
constexpr std::uint64_t kDefaultSteps = 5000;

// Looks at the status alone. A paused item can keep a status in this range, so callers test
// kPaused as well before they count it as running.
bool IsRunning(INT s) { return s >= UPLOAD_ITEM_STARTED && s <= UPLOAD_ITEM_RUNNING_LAST; }
// Failed is named by itself; the other final statuses are one open range from uploaded upwards.
bool IsFinal(INT s) { return s == UPLOAD_ITEM_FAILED || s >= UPLOAD_ITEM_UPLOADED; }

class QueueModelTest : public ScriptedManagerTest {
 public:
  // What a reload must bring back of one item.
  struct SKept {
    Platform::WString strPath;
    INT nStatus;
    Platform::WString strVid;
  };

  // Starts a seed from nothing. The old list file must go before the sign-in, which would load it,
  // and reseeding here makes a seed replay the same draws whether it runs alone or after others.
  void Reset(std::uint64_t nSeed) {
    m_rng.seed(nSeed);
    Platform::RemoveFile(ListFilePath());
    // The setting is one below the limit, so 1 allows two uploads at once.
    Host::ChangeSetting("Setup", "MaxUploadTaskNum", 1);
    // Half the seeds let failures that may heal come back by themselves.
    Host::CHostConfig::Instance().SetConfigValue("Setup", "AutoRetry", nSeed % 2 == 0 ? 2 : 0);
    Recreate();
    SignIn();
    m_active.clear();
    m_nCallsSeen = 0;
  }

  // Draws from 0 to n - 1. |n| must be at least 1, as an empty range is undefined for the
  // distribution, so the item pickers test for an empty list first.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
  CComPtr<IUploadList> AnyItem() {
    std::vector<CComPtr<IUploadList>> items = Items();
    return items.empty() ? nullptr
                         : items[static_cast<std::size_t>(Pick(static_cast<int>(items.size())))];
  }
  // Gathers the matches before drawing, so that each has the same chance; null when none matches.
  CComPtr<IUploadList> ItemWhere(const std::function<bool(IUploadList*)>& want) {
    std::vector<CComPtr<IUploadList>> found;
    for (const auto& sp : Items()) {
      if (want(sp)) found.push_back(sp);
    }
    return found.empty() ? nullptr
                         : found[static_cast<std::size_t>(Pick(static_cast<int>(found.size())))];
  }
  // Draws from 1 to one past the largest id found, so that stale ids and an id not found for the
  // pool both come up. With a largest id of 7, Pick(8) gives 0 to 7 and the result is 1 to 8; with
  // no task yet it is 1.
  LONG AnyTaskId() {
    LONG nMax = 0;
    for (const Platform::WString& path : Paths(kPoolSize, "/m/f")) {
      nMax = std::max(nMax, m_pModel->TaskOf(path));
    }
    return 1 + Pick(static_cast<int>(nMax) + 1);
  }

  // The model's tasks that run: started and not suspended, removed or ended since.
  void FollowModelCalls() {
    for (; m_nCallsSeen < m_pModel->m_calls.size(); ++m_nCallsSeen) {
      // Calls are replayed in the order they were made, so a task suspended and then started again
      // ends up active. A call other than 'S' takes the task out.
      const auto& [cCall, nTaskId] = m_pModel->m_calls[m_nCallsSeen];
      if (cCall == 'S') {
        m_active.insert(nTaskId);
      } else {
        m_active.erase(nTaskId);
      }
    }
  }

  std::vector<SKept> Kept() {
    std::vector<SKept> out;
    for (const auto& sp : Items()) {
      // Take this before the save or sign-out. An unfinished item is expected back as waiting, so
      // one that was transferring is kept as UPLOAD_ITEM_WAITING, while a final status must return
      // unchanged.
      const INT s = Status(sp);
      out.push_back({Text(sp, ItemAttr::kFilePath), IsFinal(s) ? s : UPLOAD_ITEM_WAITING,
                     Text(sp, ItemAttr::kVid)});
    }
    return out;
  }
  // Empty when the loaded queue is |kept|, else what differs.
  std::string CompareLoaded(const std::vector<SKept>& kept) {
    std::vector<CComPtr<IUploadList>> items = Items();
    if (items.size() != kept.size()) {
      return "loaded " + std::to_string(items.size()) + " items of " + std::to_string(kept.size());
    }
    // Items are compared by position, so a changed order counts as a difference too. The equal
    // sizes checked above keep the index in range.
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const Platform::WString strPath = Text(items[i], ItemAttr::kFilePath);
      if (strPath != kept[i].strPath || Status(items[i]) != kept[i].nStatus ||
          Text(items[i], ItemAttr::kVid) != kept[i].strVid) {
        // The message does not show the vid: when both statuses in it agree, the path or the vid
        // is what differs.
        return "item " + std::to_string(i) + " " + U(strPath) + " came back as " +
               std::to_string(Status(items[i])) + ", kept as " + std::to_string(kept[i].nStatus);
      }
    }
    return {};
  }

  // Empty when every promise holds, else the first broken one.
  std::string CheckInvariants(const std::map<IUploadList*, INT>& finalsBefore) {
    const INT nLimit = m_pManager->GetRunningLimit();
    const INT nRunning = m_pManager->GetCurrentUploadCount();
    if (nRunning > nLimit) {
      return "running " + std::to_string(nRunning) + " > limit " + std::to_string(nLimit);
    }
    int nHolders = 0;
    bool bStartable = false;
    std::map<LONG, IUploadList*> running;
    for (const auto& sp : Items()) {
      const INT s = Status(sp);
      const bool bPaused = Int(sp, ItemAttr::kPaused) != 0;
      const bool bHolds = m_pManager->GetQueue().HoldsSlot(sp);
      nHolders += bHolds ? 1 : 0;
      // Checked both ways: a running item without a slot is as wrong as a paused or waiting one
      // that still holds it.
      if (bHolds != (IsRunning(s) && !bPaused)) {
        return U(Text(sp, ItemAttr::kFilePath)) + " at " + std::to_string(s) + " paused " +
               std::to_string(bPaused) + (bHolds ? " holds" : " holds no") + " slot";
      }
      const bool bRetryWait = Int(sp, QueueAttr::kRetryInSeconds) > 0;
      if (bRetryWait && (s != UPLOAD_ITEM_WAITING || bPaused)) {
        return U(Text(sp, ItemAttr::kFilePath)) + " waits to be tried again at " +
               std::to_string(s);
      }
      // An item waiting out its retry delay may stay beside a free slot, so it does not count as
      // startable.
      if (s == UPLOAD_ITEM_WAITING && !bPaused && !bRetryWait) bStartable = true;
      if (bHolds) running[Int(sp, ItemAttr::kTaskId)] = sp;
      const auto it = finalsBefore.find(sp.Get());
      // The map is filled only on steps that send a random event or an error; on others it is
      // empty, so a user's retry may move a final status. The old pointers serve as keys only, and
      // a removed item is not looked for.
      if (it != finalsBefore.end() && it->second != s) {
        return U(Text(sp, ItemAttr::kFilePath)) + " went from final " + std::to_string(it->second) +
               " to " + std::to_string(s) + " on a model event";
      }
    }
    // Compares the queue's own count with the holders found in the list, which shows a slot still
    // counted for an item that has been removed.
    if (nHolders != nRunning) {
      return std::to_string(nHolders) + " slot holders in the list, running count " +
             std::to_string(nRunning);
    }
    if (bStartable && nRunning < nLimit) return "an item waits beside a free slot";
    // Asked in one direction only: an active task needs a slot holder with its id, but a holder
    // whose task is not active is no error here.
    for (const LONG nTaskId : m_active) {
      if (running.count(nTaskId) == 0) {
        return "task " + std::to_string(nTaskId) + " runs in the model for no running item";
      }
    }
    return {};
  }

  std::mt19937_64 m_rng;
  std::set<LONG> m_active;
  // Index of the first entry of m_calls not yet followed. It goes back to 0 only together with a
  // new model.
  std::size_t m_nCallsSeen = 0;
};

// A whole number from the environment variable |pszName|: |nDefault| when it is unset, nothing
// when it is not a number.
std::optional<std::uint64_t> EnvNumber(const char* pszName, std::uint64_t nDefault) {
  const std::optional<std::string> text = Platform::GetEnv(pszName);
  if (!text || text->empty()) return nDefault;
  std::uint64_t nValue = 0;
  const auto [pEnd, ec] = std::from_chars(text->data(), text->data() + text->size(), nValue);
  // from_chars stops at the first character that is no digit, so the end must be reached as well:
  // "12x" is refused, and so are "-1" and a number too large for 64 bits.
  if (ec != std::errc() || pEnd != text->data() + text->size()) return std::nullopt;
  return nValue;
}

std::vector<std::uint64_t> SeedsToRun() {
  const std::optional<std::string> seed = Platform::GetEnv("TVX_QUEUE_SEED");
  if (!seed || seed->empty()) return {std::begin(kDefaultSeeds), std::end(kDefaultSeeds)};
  if (*seed == "random") {
    return {
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  }
  // The default of 0 is not reached, since an unset or empty variable has returned above. An empty
  // result tells the test that the text was no number.
  const std::optional<std::uint64_t> nSeed = EnvNumber("TVX_QUEUE_SEED", 0);
  if (!nSeed) return {};
  return {*nSeed};
}

TEST_F(QueueModelTest, RandomSequencesKeepEveryPromiseOfTheQueue) {
  const std::vector<Platform::WString> pool = Paths(kPoolSize, "/m/f");
  const int kModelEvents[] = {
      EVENT_UPLOAD_START,          EVENT_UPLOAD_MD5_BEGIN,    EVENT_UPLOAD_SHA_BEGIN,
      EVENT_UPLOAD_REQUESTBEGIN,   EVENT_UPLOAD_REQUESTEND,   EVENT_UPLOAD_NEED_VERIFY_CODE,
      EVENT_UPLOAD_TRANSFER_BEGIN, EVENT_UPLOAD_TRANSFER_END, EVENT_UPLOAD_MD5_END};
  const std::optional<std::uint64_t> steps = EnvNumber("TVX_QUEUE_STEPS", kDefaultSteps);
  ASSERT_TRUE(steps.has_value()) << "TVX_QUEUE_STEPS is not a whole number";
  const std::vector<std::uint64_t> seeds = SeedsToRun();
  ASSERT_FALSE(seeds.empty()) << "TVX_QUEUE_SEED is neither \"random\" nor a whole number";
  const std::uint64_t nSteps = *steps;
  for (const std::uint64_t nSeed : seeds) {
    Reset(nSeed);
    for (std::uint64_t nStep = 0; nStep < nSteps; ++nStep) {
      std::map<IUploadList*, INT> finalsBefore;
      std::string strOp;
      std::vector<SKept> kept;
      // One draw out of 100 picks the operation, and the width of each band is its weight: "add"
      // has 0 to 7, or 8 in 100, and "progress" has 60 to 97, or 38 in 100.
      const int nOp = Pick(100);
      if (nOp < 8) {
        strOp = "add";
        std::vector<Platform::WString> batch;
        // One to three files, and the same path may come twice in one batch.
        for (int i = 1 + Pick(3); i > 0; --i)
          batch.push_back(pool[static_cast<std::size_t>(Pick(kPoolSize))]);
        AddBatch(batch);
      } else if (nOp < 14) {
        strOp = "pause";
        // With an empty queue AnyItem gives null, which goes to the manager as it is, here and for
        // start and retry.
        m_spManager->SwitchUploadFileStatus(AnyItem(), 0);
      } else if (nOp < 20) {
        strOp = "start";
        m_spManager->SwitchUploadFileStatus(AnyItem(), 1);
      } else if (nOp < 25) {
        strOp = "retry";
        m_spManager->RetryUploadFileItem(AnyItem());
      } else if (nOp < 28) {
        strOp = "remove";
        if (CComPtr<IUploadList> sp = AnyItem()) m_spManager->RemoveUploadFile(sp);
      } else if (nOp < 31) {
        strOp = "remove complete";
        if (CComPtr<IUploadList> sp = AnyItem()) m_spManager->RemoveCompleteUploadFile(sp);
      } else if (nOp < 34) {
        strOp = "limit";
        // Settings 0 to 3 give limits 1 to 4. The check after this step already uses the new
        // limit, so a lowered one must have stopped the surplus by then.
        Host::ChangeSetting("Setup", "MaxUploadTaskNum", Pick(4));
      } else if (nOp < 36) {
        strOp = "check and start or pause all";
        if (CComPtr<IUploadList> sp = AnyItem()) m_spManager->SetUploadFileChecked(sp, Pick(2));
        if (Pick(2) == 0) {
          m_spManager->StartAllCheckedUploadFile();
        } else {
          m_spManager->PauseAllCheckedUploadFile();
        }
      } else if (nOp < 50) {
        // Late, stale or current: any task, any event.
        const LONG nTaskId = AnyTaskId();
        const int nEvent = kModelEvents[Pick(static_cast<int>(std::size(kModelEvents)))];
        strOp = "event " + std::to_string(nEvent) + " of task " + std::to_string(nTaskId);
        for (const auto& sp : Items()) {
          if (IsFinal(Status(sp))) finalsBefore[sp.Get()] = Status(sp);
        }
        // An end comes from the model itself and not from a call by the queue, so the task is
        // taken out by hand. This precedes the event, so that a restart the queue makes in answer
        // is followed later and counts.
        if (nEvent == EVENT_UPLOAD_TRANSFER_END) m_active.erase(nTaskId);
        m_pModel->Event(nTaskId, nEvent, Pick(4) != 0 ? 1 : 0);
      } else if (nOp < 53) {
        strOp = Pick(4) == 0 ? "network back" : "retry tick";
        // The name carries the choice, so the test needs no second draw.
        if (strOp == "network back") {
          m_pManager->OnNetConnectionChanged(VARIANT_TRUE);
        } else {
          m_pTimers->FireInterval(1000);
        }
      } else if (nOp < 55) {
        const LONG nTaskId = AnyTaskId();
        strOp = "error of task " + std::to_string(nTaskId);
        for (const auto& sp : Items()) {
          // A repeated error records its code again; the status stays 2.
          if (IsFinal(Status(sp))) finalsBefore[sp.Get()] = Status(sp);
        }
        m_active.erase(nTaskId);
        // Two in three errors have a code that may heal, 1.100005; 2.2003 is a refusal. With the
        // odd seeds, where AutoRetry is 0, both end in a failure.
        m_pModel->Error(nTaskId, Pick(3) != 0 ? OLESTR("1.100005") : OLESTR("2.2003"));
      } else if (nOp < 60) {
        // The upload-info reply of a paused or put-back item: the model starts its transfer.
        strOp = "upload-info reply while paused";
        CComPtr<IUploadList> sp = ItemWhere([](IUploadList* p) {
          const INT s = Status(p);
          return Int(p, ItemAttr::kTaskId) > 0 &&
                 (Int(p, ItemAttr::kPaused) != 0 || s == UPLOAD_ITEM_WAITING) && !IsFinal(s);
        });
        if (sp) {
          const LONG nTaskId = Int(sp, ItemAttr::kTaskId);
          m_pModel->Info(nTaskId)->SetAttributeBSTR(CComBSTR(ItemAttr::kVid),
                                                    CComBSTR(W("v" + std::to_string(nTaskId))));
          m_pModel->Event(nTaskId, EVENT_UPLOAD_REQUESTEND);
          // Calls made up to here are followed before the task is marked active, or an older
          // suspend would later cancel the mark. Only a suspend or removal made in answer to the
          // transfer's begin can then clear it, and without one CheckInvariants reports the task.
          FollowModelCalls();
          m_active.insert(nTaskId);
          m_pModel->Event(nTaskId, EVENT_UPLOAD_TRANSFER_BEGIN);
        }
      } else if (nOp < 98) {
        // A running item goes on: its next step, a demanded code, or its end.
        strOp = "progress";
        CComPtr<IUploadList> sp = ItemWhere(
            [](IUploadList* p) { return IsRunning(Status(p)) && Int(p, ItemAttr::kPaused) == 0; });
        if (sp) {
          const LONG nTaskId = Int(sp, ItemAttr::kTaskId);
          const INT s = Status(sp);
          if (s == UPLOAD_ITEM_NEED_VERIFY_CODE) {
            strOp = "verification code";
            m_spManager->StartUploadWithVerification(sp, CComBSTR(OLESTR("k")),
                                                     CComBSTR(OLESTR("c")));
          } else if (s == UPLOAD_ITEM_TRANSFERRING) {
            strOp = "transfer end";
            m_active.erase(nTaskId);
            // Seven ends in eight are successes.
            m_pModel->Event(nTaskId, EVENT_UPLOAD_TRANSFER_END, Pick(8) != 0 ? 1 : 0);
          } else if (s == UPLOAD_ITEM_REQUESTING) {
            m_pModel->Event(nTaskId, EVENT_UPLOAD_REQUESTEND);
            m_pModel->Event(nTaskId, EVENT_UPLOAD_TRANSFER_BEGIN);
          } else if (Pick(10) == 0) {
            // The other running statuses get here; one time in ten the service demands a code
            // instead of letting the item go on.
            m_pModel->Event(nTaskId, EVENT_UPLOAD_NEED_VERIFY_CODE);
          } else {
            m_pModel->Event(
                nTaskId, s == UPLOAD_ITEM_STARTED ? EVENT_UPLOAD_START : EVENT_UPLOAD_REQUESTBEGIN);
          }
        }
      } else if (nOp < 99) {
        strOp = "save and reload";
        kept = Kept();
        ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK) << "seed " << nSeed << " step " << nStep;
        // The new manager has a new model with an empty call list, so the active tasks and the
        // index start over before the sign-in loads the list.
        Recreate();
        m_active.clear();
        m_nCallsSeen = 0;
        SignIn();
      } else {
        strOp = "sign out and in";
        kept = Kept();
        m_spManager->OnLoginStateChange(0);
        // The model stays the same here, so the index has to move past the calls of the sign-out
        // instead of returning to 0.
        FollowModelCalls();
        m_active.clear();
        SignIn();
      }
      // |kept| is also empty when the queue was; the names make the comparison run then too, so
      // items loaded from nowhere would show.
      if (!kept.empty() || strOp == "save and reload" || strOp == "sign out and in") {
        const std::string strLoaded = CompareLoaded(kept);
        ASSERT_EQ(strLoaded, "") << "seed " << nSeed << " step " << nStep << " (" << strOp << ")";
        // Loaded items wait for the start delay; a queue operation starts them at once.
        m_spManager->StartAllCheckedUploadFile();
      }
      // Must come before the check, which compares m_active with the running items.
      FollowModelCalls();
      const std::string strBroken = CheckInvariants(finalsBefore);
      // Steps count from 0, so a failure at step 5200 needs TVX_QUEUE_STEPS of at least 5201 to
      // show again.
      ASSERT_EQ(strBroken, "") << "seed " << nSeed << " step " << nStep << " (" << strOp
                               << "); rerun with TVX_QUEUE_SEED=" << nSeed;
    }
  }
}

}  // namespace
}  // namespace ManagerTest
