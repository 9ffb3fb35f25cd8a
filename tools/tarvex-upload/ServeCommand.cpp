/*
 * Runs the upload queue behind a local web page until the user interrupts it. CheckServeCommand
 * first turns the size option into bytes. RunServeCommand then wraps the manager in a bridge built
 * from two sets of callbacks, one for wording and one for settings, and hands that bridge to the
 * web server. The calling thread pumps messages meanwhile; after the interrupt the bridge closes,
 * the server stops and the upload list is saved, in that order.
 */
#include "tools/tarvex-upload/ServeCommand.h"

#include <ostream>
#include <string>

#include "host/HostConfig.h"
#include "host/Settings.h"
#include "platform/Desktop.h"
#include "platform/MessageLoop.h"
#include "platform/Signal.h"
#include "platform/Text.h"
#include "tools/tarvex-upload/BandwidthOption.h"
#include "tools/tarvex-upload/FailureMessages.h"
#include "tools/tarvex-upload/FileCheck.h"
#include "tools/tarvex-upload/ManagerRunner.h"
#include "tools/tarvex-upload/UploadTool.h"
#include "tools/tarvex-upload/VideoCommands.h"
#include "upload/UploadBandwidth.h"
#include "webui/ManagerBridge.h"
#include "webui/WebServer.h"

namespace TarvexTool {

namespace {

constexpr const char* kLimitSection = "Setup";
constexpr const char* kLimitSetting = "MaxUploadTaskNum";

// The running limit is the setting plus one, as the manager reads it.
int RunningLimit() {
  // A setting of 2 means 3 running tasks. setRunningLimit below takes the one off again, so both
  // conversions must change together.
  DWORD dwSetting = 2;
  Host::CHostConfig::Instance().GetSettingValue(kLimitSection, kLimitSetting, &dwSetting);
  return static_cast<int>(dwSetting) + 1;
}

TarvexWebUi::SBridgeSettings BridgeSettings(const SServeCommand& command) {
  TarvexWebUi::SBridgeSettings settings;
  settings.strAccount = std::to_string(Host::CHostConfig::Instance().GetLogin().dwUin);
  settings.runningLimit = RunningLimit;
  settings.bandwidthCap = [] { return CUploadBandwidth::Instance().GetLimit(); };
  // For a loaded component the two setters stay as SBridgeSettings made them; only the getters are
  // filled in.
  if (command.bOwnEngine) {
    // Through the settings component, whose sinks tell the manager.
    settings.setRunningLimit = [](int nLimit) {
      // A limit of 3 is stored as 2. The limit must be at least 1, because 0 less one would wrap
      // to the largest DWORD.
      Host::ChangeSetting(kLimitSection, kLimitSetting, static_cast<DWORD>(nLimit - 1));
    };
    settings.setBandwidthCap = [](std::uint64_t ullRate) {
      CUploadBandwidth::Instance().SetLimit(ullRate);
    };
  }
  return settings;
}

// <app data>staging/<account>/: files of one account apart from another's.
Platform::WString StagingFolder() {
  const Host::CHostConfig& config = Host::CHostConfig::Instance();
  return Platform::PathBytesToUtf16(config.GetAppDataPath() + "staging/" +
                                    std::to_string(config.GetLogin().dwUin));
}

}  // namespace

std::string CheckServeCommand(SServeCommand& command) {
  // llMaxFileBytes stays 0 here, which RunServeCommand reads as keeping the server's own default.
  if (command.strMaxFileSize.empty()) return {};
  const std::optional<std::uint64_t> size = ParseBandwidthRate(command.strMaxFileSize);
  // Sizes share the syntax of bandwidth rates, so 500M becomes 500 * 1024 * 1024 = 524288000. Zero
  // is refused because 0 already means that no size was given.
  if (!size || *size == 0) {
    return "serve: not a size: '" + command.strMaxFileSize +
           "' (bytes from 1 to 4096G; e.g. 500M, 20G; K, M, G are 1024-based)";
  }
  command.llMaxFileBytes = static_cast<std::int64_t>(*size);
  return {};
}

int RunServeCommand(const SServeCommand& command, IUploadListManger* pManager, std::ostream& out,
                    std::ostream& err) {
  TarvexWebUi::SBridgeWords words;
  words.statusName = [](int nStatus) { return std::string(ItemStatusName(nStatus)); };
  words.errorText = [](const std::string& strCode) {
    // A code without an explanation is shown as it is, so the page does not lose the reason.
    const std::string strWords = ExplainFailure(strCode, SFailureContext{});
    return strWords.empty() ? strCode : strWords;
  };
  words.isActive = [](int nStatus) { return IsUnfinishedStatus(nStatus); };
  words.videoStatusName = [](int nStatus) { return std::string(VideoStatusName(nStatus)); };
  words.recommendText = [](int nResult) { return std::string(RecommendResultText(nResult)); };
  words.fileProblem = CheckFile;
  // A cap the page sets holds for this run, as --bwlimit does.
  const CBandwidthLimitScope capScope(CUploadBandwidth::Instance().GetLimit());
  TarvexWebUi::SWebOptions options;
  if (!command.strWebAddress.empty()) options.strImageHost = "http://" + command.strWebAddress;
  TarvexWebUi::SBridgeSettings settings = BridgeSettings(command);
  settings.strImageHost = options.strImageHost;
  TarvexWebUi::CManagerBridge bridge(pManager, std::move(words), std::move(settings));
  TarvexWebUi::CWebServer server;
  options.nPort = static_cast<std::uint16_t>(command.nPort);
  options.strStagingFolder = StagingFolder();
  if (command.llMaxFileBytes > 0) options.llMaxFileBytes = command.llMaxFileBytes;
  // The server keeps working with the bridge, which is declared first and therefore outlives it on
  // each way out.
  if (!server.Start(options, &bridge)) {
    err << "tarvex-upload: serve: cannot listen on 127.0.0.1:" << command.nPort << "\n";
    return kExitFailed;
  }
  bridge.Forward(&server);
  // Set up before the address is printed, so that a Ctrl-C given as soon as the address appears is
  // already watched for.
  Platform::CInterruptWatch watch(bridge.Window());
  // The flush matters when the output is a pipe: a reader gets the address before this thread
  // settles into its loop.
  out << server.Url() << std::endl;
  if (command.bOpen && !Platform::OpenInDesktop(server.Url())) {
    err << "tarvex-upload: serve: the desktop did not open the page; open the address above\n";
  }
  Platform::RunMessagesUntil([&watch] { return watch.IsInterrupted(); }, -1);
  // Connections waiting for this thread are answered first, so that stopping does not wait
  // for their time-outs.
  bridge.Close();
  server.Stop();
  // An interrupt is the normal end of serving, so kExitInterrupted is the good result and only a
  // failed save turns it into kExitFailed.
  const bool bSaved = SUCCEEDED(pManager->SaveUploadFileList());
  if (!bSaved) err << "tarvex-upload: cannot save the upload list\n";
  return bSaved ? kExitInterrupted : kExitFailed;
}

}  // namespace TarvexTool
