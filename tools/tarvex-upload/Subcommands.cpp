/*
 * Defines the table from which the tool's subcommands are parsed, checked and run. For a chosen
 * row the options function binds command-line values straight into SSubcommandArgs, the check
 * function then validates and completes them, and the run function passes the finished part on to
 * the video, album or serve code. The functions share no state but that argument structure, so a
 * check must come after parsing and before the run.
 */
#include "tools/tarvex-upload/Subcommands.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <vector>

#include "platform/Text.h"

namespace TarvexTool {

namespace {

// Rows hold plain function pointers that are meant to be called without a null test, so a
// subcommand with no options still needs a function.
void NoOptions(CLI::App& /*command*/, SSubcommandArgs& /*args*/) {}

// Single and multiple ids both land in vecVids, so the video code reads one field either way. A
// vector option takes several values by default; expected(1) narrows it where a command handles
// just one video.
void VidArgument(CLI::App& command, SSubcommandArgs& args, bool bOne) {
  CLI::Option* pVid =
      command.add_option("vid", args.video.vecVids, bOne ? "video id" : "video ids")->required();
  if (bOne) pVid->expected(1);
}

void CidArgument(CLI::App& command, SSubcommandArgs& args) {
  command.add_option("cid", args.album.strCid, "album id")->required();
}

std::string NoCheck(SSubcommandArgs& /*args*/) { return {}; }

// The manager joins ids with "|": an album command's ids must be fit to join.
std::string CheckAlbumIds(const SSubcommandArgs& args, bool bCid) {
  // Works on a copy, so that the album id can be put in front, and thus checked first, without
  // joining the video ids that the command will use. The first bad id ends the check.
  std::vector<std::string> vecIds = args.album.vecVids;
  if (bCid) vecIds.insert(vecIds.begin(), args.album.strCid);
  for (const std::string& strId : vecIds) {
    if (const std::string strProblem = IdProblem(strId); !strProblem.empty()) {
      // The id is refused input and may hold control characters, which would otherwise reach the
      // terminal.
      return args.album.strName + ": \"" + Platform::EscapeControls(strId) + "\": " + strProblem;
    }
  }
  return {};
}

// The action is a template argument so that each instance is an ordinary function the table can
// point to. The arguments are const, hence the copy that receives the action.
template <EVideoAction eAction>
int RunVideo(const SSubcommandArgs& args, IUploadListManger* pManager, std::ostream& out,
             std::ostream& err) {
  SVideoCommand command = args.video;
  command.eAction = eAction;
  return RunVideoCommand(command, pManager, out, err);
}

// The album counterpart of RunVideo, with the same copy for the same reason.
template <EAlbumAction eAction>
int RunAlbum(const SSubcommandArgs& args, IUploadListManger* pManager, std::ostream& out,
             std::ostream& err) {
  SAlbumCommand command = args.album;
  command.eAction = eAction;
  return RunAlbumCommand(command, pManager, out, err);
}

// The fields are name, help, options, check, run and bUsesList. The lambdas capture nothing, which
// is what lets them convert to function pointers. Options keep references into the argument
// structure, so it must outlive the parse. Names must differ, because FindSubcommand stops at the
// first match.
constexpr SSubcommand kSubcommands[] = {
    {"videos", "print a page of the account's uploaded videos",
     [](CLI::App& command, SSubcommandArgs& args) {
       command.add_option("--page", args.video.nPage, "page to print (from 1; default 1)")
           ->check(CLI::Range(1, 100000));
       command.add_option("--sort", args.video.nSort, kVideoSortHelp)->check(CLI::Range(0, 9));
     },
     NoCheck, RunVideo<EVideoAction::kList>, false},
    {"status", "print the review status of a video",
     [](CLI::App& command, SSubcommandArgs& args) {
       VidArgument(command, args, true);
       command.add_flag("--watch", args.video.bWatch,
                        "ask again until the review ends (published, rejected or failed)");
       command
           .add_option("--watch-timeout", args.dWatchTimeout,
                       "seconds --watch waits for the end of review at most (default 600)")
           ->check(CLI::Range(0.1, 86400.0));
     },
     [](SSubcommandArgs& args) {
       // Seconds become milliseconds: 0.1 gives 100 and the default 600 gives 600000. The range
       // check above holds the value to 86400000 at most, which fits an int.
       args.video.nWatchTimeoutMs = static_cast<int>(args.dWatchTimeout * 1000);
       return std::string();
     },
     RunVideo<EVideoAction::kStatus>, false},
    {"delete", "delete videos of the account (each is reported, done or refused)",
     [](CLI::App& command, SSubcommandArgs& args) { VidArgument(command, args, false); }, NoCheck,
     RunVideo<EVideoAction::kDelete>, false},
    {"recommend", "recommend published videos (each is reported, done or refused)",
     [](CLI::App& command, SSubcommandArgs& args) { VidArgument(command, args, false); }, NoCheck,
     RunVideo<EVideoAction::kRecommend>, false},
    {"release", "release a video held for manual release",
     [](CLI::App& command, SSubcommandArgs& args) { VidArgument(command, args, true); }, NoCheck,
     RunVideo<EVideoAction::kRelease>, false},
    {"retry", "queue the failed upload of a video again (finish it with --resume)",
     [](CLI::App& command, SSubcommandArgs& args) { VidArgument(command, args, true); }, NoCheck,
     RunVideo<EVideoAction::kRetry>, true},
    {"albums", "print the account's albums", NoOptions,
     [](SSubcommandArgs& args) { return CheckAlbumIds(args, false); },
     RunAlbum<EAlbumAction::kList>, false},
    {"album", "print the videos of an album in its order, with their positions", CidArgument,
     [](SSubcommandArgs& args) { return CheckAlbumIds(args, true); }, RunAlbum<EAlbumAction::kShow>,
     false},
    {"move", "move videos into or out of an album",
     [](CLI::App& command, SSubcommandArgs& args) {
       // Kept so that --out below can exclude it; the parser itself then refuses a command line
       // with both.
       CLI::Option* pTo =
           command.add_option("--to", args.strMoveTo, "album to move the videos into")
               ->type_name("CID");
       command.add_option("--out", args.strMoveOut, "album to move the videos out of")
           ->type_name("CID")
           ->excludes(pTo);
       command.add_option("vid", args.album.vecVids, "video ids")->required();
     },
     [](SSubcommandArgs& args) {
       // The parser rules out both options together but not their absence, which is caught here.
       if (args.strMoveTo.empty() && args.strMoveOut.empty()) {
         return std::string("move: --to CID or --out CID is required");
       }
       // Both options end up in the one strCid, with bOut telling the direction: "--out A v1"
       // gives strCid A and bOut true.
       args.album.bOut = !args.strMoveOut.empty();
       args.album.strCid = args.album.bOut ? args.strMoveOut : args.strMoveTo;
       // A video named twice is moved once.
       std::vector<std::string> vecVids;
       // Keeps the first occurrence and the order given: v2 v1 v2 becomes v2 v1. The search is
       // linear, which suits the short lists of a command line.
       for (const std::string& strVid : args.album.vecVids) {
         if (std::find(vecVids.begin(), vecVids.end(), strVid) == vecVids.end()) {
           vecVids.push_back(strVid);
         }
       }
       args.album.vecVids = std::move(vecVids);
       // Must follow the assignment of strCid, since the album id is checked along with the
       // videos.
       return CheckAlbumIds(args, true);
     },
     RunAlbum<EAlbumAction::kMove>, false},
    {"reorder", "move the video at position FROM of an album to position TO (as album shows)",
     [](CLI::App& command, SSubcommandArgs& args) {
       CidArgument(command, args);
       // The range only keeps the number sensible; the album's real length is not known while
       // parsing.
       command.add_option("from", args.album.nFrom, "position of the video (from 1)")
           ->required()
           ->check(CLI::Range(1, 1000000));
       command.add_option("to", args.album.nTo, "its new position (from 1)")
           ->required()
           ->check(CLI::Range(1, 1000000));
     },
     [](SSubcommandArgs& args) { return CheckAlbumIds(args, true); },
     RunAlbum<EAlbumAction::kReorder>, false},
    {"delete-album", "delete an album (its videos stay)", CidArgument,
     [](SSubcommandArgs& args) { return CheckAlbumIds(args, true); },
     RunAlbum<EAlbumAction::kDelete>, false},
    {"serve", "serve the upload page on 127.0.0.1 until Ctrl-C (prints its address)",
     [](CLI::App& command, SSubcommandArgs& args) {
       // The upper bound keeps the later cast to a 16-bit port in RunServeCommand lossless.
       command.add_option("--port", args.serve.nPort, "port to listen on (0 or none: a free one)")
           ->check(CLI::Range(0, 65535));
       command.add_flag("--open", args.serve.bOpen, "open the page in the desktop's browser");
       // Stored as text, because the suffixes are understood only by CheckServeCommand, which this
       // row calls as its check.
       command
           .add_option("--max-file-size", args.serve.strMaxFileSize,
                       "largest file the page takes by drag and drop or picker (default "
                       "32G; K, M, G are 1024-based)")
           ->type_name("SIZE");
     },
     [](SSubcommandArgs& args) { return CheckServeCommand(args.serve); },
     [](const SSubcommandArgs& args, IUploadListManger* pManager, std::ostream& out,
        std::ostream& err) { return RunServeCommand(args.serve, pManager, out, err); },
     true},
};

}  // namespace

// The span refers to a table with static storage, so it stays valid for the whole run, as do the
// pointers FindSubcommand returns.
std::span<const SSubcommand> Subcommands() { return kSubcommands; }

const SSubcommand* FindSubcommand(const std::string& strName) {
  // Compares whole names exactly, with case; an abbreviation finds nothing.
  for (const SSubcommand& command : kSubcommands) {
    if (strName == command.pszName) return &command;
  }
  return nullptr;
}

}  // namespace TarvexTool
