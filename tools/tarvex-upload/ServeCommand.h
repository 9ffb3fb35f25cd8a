// tarvex-upload serve: the account's queue as a page in the user's browser, served on
// 127.0.0.1 until Ctrl-C.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "manager/IUploadListManger.h"

namespace TarvexTool {

struct SServeCommand {
  int nPort = 0;                    // 0: a free one
  bool bOpen = false;               // hand the address to the desktop's browser
  std::string strWebAddress;        // "host:port" of the service, whose covers the page may show
  std::string strMaxFileSize;       // --max-file-size as given
  std::int64_t llMaxFileBytes = 0;  // from it, once checked; 0: the server's default
  // Whether the manager runs on the engine built into the tool, whose running limit and
  // bandwidth cap the page may change; a loaded component keeps its own.
  bool bOwnEngine = true;
};

// Why |command|'s options cannot be used (empty: they can); completes llMaxFileBytes.
std::string CheckServeCommand(SServeCommand& command);

// Prints the page's address with this run's token, serves until interrupted, then saves the
// list. On the manager's owner thread, which pumps meanwhile. Files dropped on the page are
// kept in the signed-in account's staging folder under the host's application data.
int RunServeCommand(const SServeCommand& command, IUploadListManger* pManager, std::ostream& out,
                    std::ostream& err);

}  // namespace TarvexTool
