// The tool's subcommands, one row each: its name and help, the arguments and options it owns,
// the check of what it was given, and the function that runs it. Adding a subcommand is adding a
// row; the parser and the run call the rows and know no subcommand by name.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

#include "manager/IUploadListManger.h"
#include "tools/tarvex-upload/AlbumCommands.h"
#include "tools/tarvex-upload/ServeCommand.h"
#include "tools/tarvex-upload/VideoCommands.h"

namespace CLI {
class App;
}

namespace TarvexTool {

// What the subcommands are given; each row fills the part it owns.
struct SSubcommandArgs {
  SVideoCommand video;
  SAlbumCommand album;
  std::string strMoveTo, strMoveOut;
  double dWatchTimeout = 600;
  SServeCommand serve;
};

struct SSubcommand {
  const char* pszName;
  const char* pszHelp;
  // Adds the subcommand's arguments and options to |command|, bound to |args|.
  void (*pfnOptions)(CLI::App& command, SSubcommandArgs& args);
  // After parsing: completes |args| and returns a usage problem (empty: none).
  std::string (*pfnCheck)(SSubcommandArgs& args);
  // Runs with the manager (signed in, with its web key) on its owner thread; the exit status.
  int (*pfnRun)(const SSubcommandArgs& args, IUploadListManger* pManager, std::ostream& out,
                std::ostream& err);
  // Whether it changes the account's upload list, which has one writer at a time.
  bool bUsesList;
};

std::span<const SSubcommand> Subcommands();
// The row of |strName|; null when there is none.
const SSubcommand* FindSubcommand(const std::string& strName);

}  // namespace TarvexTool
