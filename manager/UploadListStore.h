// The signed-in account's persisted upload list: where its file is, the lock that makes this
// store its only writer, loading it once per sign-in, saving it whole, and the save that follows
// a change of the list within a short delay. What an item holds and how a record becomes one is
// the owner's, reached through IUploadListStoreCallback.
//
// Contract:
// - Nothing is read or written without a signed-in account, nor while another holder has the
//   account's lock (Refused()); where no lock can be made at all, the list is used unlocked.
// - Load merges the account's file into the owner's list once per sign-in. A file that cannot be
//   read is left as it is, and the first save keeps it aside ("<list>.bad.<date-time>") instead
//   of writing over it; a file this store read or wrote whole is replaced without that check.
// - ScheduleSave coalesces: one save runs kSaveDelayMs after the first change it was told of,
//   whatever came meanwhile; Flush runs a scheduled save at once; SignOut saves and releases.
// - Runs on the owner's thread; takes no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "manager/UploadListFile.h"
#include "platform/ComTypes.h"
#include "platform/FileLock.h"

// What the store needs of its owner's list and timers.
class IUploadListStoreCallback {
 public:
  // Whether the list the file is merged into exists.
  virtual bool HasFileList() = 0;
  // The item count, when known cheaply; it only sizes the save's buffer.
  virtual std::size_t RecordCountHint() { return 0; }
  // Adds the record of each of the list's items to |text|, in order, each as it is made: a long
  // list is never held as records all at once.
  virtual void WriteRecords(CUploadListText& text) = 0;
  // Merges the file's |records| into the list; true when the list held items before (which are
  // in no file yet).
  virtual bool MergeRecords(const std::vector<SStoredUploadItem>& records) = 0;
  // A one-shot timer of |dwMs| whose id comes back to OnTimer; 0 when none can be set.
  virtual LONG SetStoreTimer(DWORD dwMs) = 0;
  virtual void KillStoreTimer(LONG lTimerId) = 0;

 protected:
  ~IUploadListStoreCallback() = default;
};

class CUploadListStore {
 public:
  // How long after a change the list is saved.
  static constexpr DWORD kSaveDelayMs = 2000;

  explicit CUploadListStore(IUploadListStoreCallback& callback) : m_callback(callback) {}
  CUploadListStore(const CUploadListStore&) = delete;
  CUploadListStore& operator=(const CUploadListStore&) = delete;

  // The account |strUserId| signs in: its lock is claimed (again signing in keeps it).
  void SignIn(const Platform::WString& strUserId);
  // Saves what is pending and the list as it is, then lets the account's file and lock go.
  void SignOut();

  // The list file's path for the signed-in account (its folders made); empty when nobody is.
  Platform::WString Path() const;
  // Whether another holder had the account's list at sign-in, and its process id (0: unknown).
  bool Refused() const { return m_bRefused; }
  std::uint32_t Holder() const { return m_uHolder; }

  // Merges the account's file into the list, once per sign-in.
  void Load();
  // Writes the list now: S_OK (also with nobody signed in), E_FAIL when it cannot be written or
  // another holder has it.
  HRESULT Save();

  void ScheduleSave();
  // Runs a scheduled save now; nothing when none is.
  void Flush();
  // True when |lTimerId| was the store's (its save has run).
  bool OnTimer(LONG lTimerId);
  // The owner's timers went all at once: the store's with them.
  void ForgetTimer() { m_lTimerId = 0; }

 private:
  bool _Owns() const { return m_lock.IsHeld() || m_bUnlocked; }
  void _Claim();
  void _Release();

  IUploadListStoreCallback& m_callback;
  Platform::WString m_strUserId;
  LONG m_lTimerId = 0;
  // The file this store last read or wrote whole; any other existing file is checked before a
  // save replaces it.
  Platform::WString m_strTrustedPath;
  Platform::CFileLock m_lock;
  bool m_bRefused = false;
  std::uint32_t m_uHolder = 0;
  // The lock could not be made at all (not refused): the list is used as if it were held.
  bool m_bUnlocked = false;
  // Whether the account's file has been merged (once per sign-in).
  bool m_bLoaded = false;
};
