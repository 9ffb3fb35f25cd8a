// One local service per service folder. The run that holds the folder's lock serves the folder's
// data and names its service's addresses in the folder (a file readable by its owner only,
// removed when the run ends); a later run on the folder is that service's guest and talks to it,
// rather than starting a second service over the same data whose last writer would win.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/ComTypes.h"
#include "platform/FileLock.h"

namespace TarvexTool {

class CServiceFolder {
 public:
  enum class EClaim {
    kHolder,  // this run serves the folder: Publish once its service runs
    kGuest,   // another run serves it: HolderProcess and Urls name it
    kFailed,  // no lock could be made, or the holder named no addresses in time
  };
  // How long a guest waits for a holder that has just started to name its addresses.
  static constexpr int kAddressWaitMs = 10000;

  CServiceFolder() = default;
  // The holder's addresses go first, then its lock.
  ~CServiceFolder();
  CServiceFolder(const CServiceFolder&) = delete;
  CServiceFolder& operator=(const CServiceFolder&) = delete;

  // |strDir| must exist. An address file that no lock holder stands behind (its run was killed)
  // is stale and never used.
  EClaim Claim(const Platform::WString& strDir);
  // The holder's service addresses: the host configuration's "urls" and the two ports.
  bool Publish(const std::map<std::string, std::string>& urls, std::uint16_t uHttpPort,
               std::uint16_t uBlockPort);

  // A guest's holder; 0 for a holder itself.
  std::uint32_t HolderProcess() const { return m_uHolder; }
  const std::map<std::string, std::string>& Urls() const { return m_urls; }
  std::uint16_t HttpPort() const { return m_uHttpPort; }
  std::uint16_t BlockPort() const { return m_uBlockPort; }

  // The file names in the folder.
  static constexpr const char* kLockName = "tool-service.lock";
  static constexpr const char* kAddressName = "tool-service";

 private:
  // The addresses of the holder |uHolder|; false when the file is missing, unreadable or
  // another process's.
  bool _ReadAddresses(std::uint32_t uHolder);

  Platform::WString m_strDir;
  Platform::CFileLock m_lock;
  bool m_bPublished = false;
  std::uint32_t m_uHolder = 0;
  std::map<std::string, std::string> m_urls;
  std::uint16_t m_uHttpPort = 0;
  std::uint16_t m_uBlockPort = 0;
};

// An album made (or found) in the folder's running service.
struct SEnsuredAlbum {
  std::string strCid;
  bool bCreated = false;  // made now; false: the account had one of that title
};

// Makes the account's album |strTitle| in the service |folder| names unless it has one, over
// loopback, within |nTimeoutMs| in all. Nothing (the reason in |strWhy|) when the service
// refused, did not answer in time or answered what is not a reply.
std::optional<SEnsuredAlbum> EnsureAlbumAt(const CServiceFolder& folder, std::uint32_t uUin,
                                           const std::string& strLoginKey,
                                           const std::string& strTitle, int nTimeoutMs,
                                           std::string& strWhy);

// "DIR is in use by another tarvex-upload (process N)", |strShownDir| as the user may see it.
std::string InUseMessage(const std::string& strShownDir, std::uint32_t uProcess);

}  // namespace TarvexTool
