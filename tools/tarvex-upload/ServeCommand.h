// tarvex-upload serve: the account's queue as a page in the user's browser, served on
// 127.0.0.1 until Ctrl-C.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "manager/IUploadListManger.h"

namespace TarvexTool {

struct SServeCommand {
  int nPort = 0;              // 0: a free one
  bool bOpen = false;         // hand the address to the desktop's browser
  std::string strWebAddress;  // "host:port" of the service, whose covers the page may show
};

// Prints the page's address with this run's token, serves until interrupted, then saves the
// list. On the manager's owner thread, which pumps meanwhile.
int RunServeCommand(const SServeCommand& command, IUploadListManger* pManager, std::ostream& out,
                    std::ostream& err);

}  // namespace TarvexTool
