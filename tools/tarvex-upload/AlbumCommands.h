// The account's albums through the upload list manager: the albums, the videos of one, moving
// videos into and out of an album, reordering an album and deleting one.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "manager/IUploadListManger.h"

namespace TarvexTool {

enum class EAlbumAction { kList, kShow, kMove, kReorder, kDelete };

struct SAlbumCommand {
  EAlbumAction eAction = EAlbumAction::kList;
  std::string strName;  // the subcommand's name, for messages
  std::string strCid;
  std::vector<std::string> vecVids;  // move
  bool bOut = false;                 // move: out of the album, else into it
  int nFrom = 0;                     // reorder: positions from 1, as album shows them
  int nTo = 0;
  bool bJson = false;
  int nReplyTimeoutMs = 30000;  // for each reply of the service
  std::string strWebAddress;    // "host:port" of the service, for why a listing failed
  int nMaxPages = 100;          // pages fetched at most for one listing
};

// Why |strId|, an album or video id of the command line, cannot be sent as it is; empty when it
// can. The manager joins ids with "|", so one holding it would name other ids.
std::string IdProblem(const std::string& strId);

// Runs |command| with |pManager| (signed in, with its web key) on the calling thread, its owner.
// Returns the exit status; a refusal is written to |err|.
int RunAlbumCommand(const SAlbumCommand& command, IUploadListManger* pManager, std::ostream& out,
                    std::ostream& err);

}  // namespace TarvexTool
