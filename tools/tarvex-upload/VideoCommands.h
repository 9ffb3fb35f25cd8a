// The account's uploaded videos through the upload list manager: the page of videos, a video's
// review status, and the actions on videos (delete, recommend, release, retry).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "manager/IUploadListManger.h"

namespace TarvexTool {

// The manager's sort types of the video page, as --help lists them.
inline constexpr const char* kVideoSortHelp =
    "order of the page: 0 newest first (default), 2 published only, 3 published and "
    "recommended, 5 most viewed, 6 least viewed, 7 most commented, 8 least commented, 9 under "
    "review or held; 1 and 4 are the default order";

enum class EVideoAction { kList, kStatus, kDelete, kRecommend, kRelease, kRetry };

struct SVideoCommand {
  EVideoAction eAction = EVideoAction::kList;
  std::string strName;  // the subcommand's name, for the JSON "command"
  std::vector<std::string> vecVids;
  int nPage = 1;
  int nSort = 0;
  bool bWatch = false;
  bool bJson = false;
  int nReplyTimeoutMs = 30000;   // for each reply of the service
  int nWatchTimeoutMs = 600000;  // for status --watch as a whole
  int nPollMs = 300;             // between the status requests of --watch
  std::string strWebAddress;     // "host:port" of the service, for why a listing failed
};

// A listed video's status (the manager's item status) in words.
const char* VideoStatusName(int nStatus);
// Whether a listed video of status |nStatus| has reached the end of review.
bool IsFinalVideoStatus(int nStatus);
// The manager's recommend results (OnRecommendVideoResult) in words.
const char* RecommendResultText(int nResult);

// Runs |command| with |pManager| (signed in, with its web key) on the calling thread, its owner.
// Returns the exit status; a refusal is written to |err|.
int RunVideoCommand(const SVideoCommand& command, IUploadListManger* pManager, std::ostream& out,
                    std::ostream& err);

}  // namespace TarvexTool
