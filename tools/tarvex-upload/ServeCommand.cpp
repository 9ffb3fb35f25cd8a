#include "tools/tarvex-upload/ServeCommand.h"

#include <ostream>
#include <string>

#include "platform/Desktop.h"
#include "platform/MessageLoop.h"
#include "platform/Signal.h"
#include "tools/tarvex-upload/FailureMessages.h"
#include "tools/tarvex-upload/ManagerRunner.h"
#include "tools/tarvex-upload/UploadTool.h"
#include "webui/ManagerBridge.h"
#include "webui/WebServer.h"

namespace TarvexTool {

int RunServeCommand(const SServeCommand& command, IUploadListManger* pManager, std::ostream& out,
                    std::ostream& err) {
  TarvexWebUi::SBridgeWords words;
  words.statusName = [](int nStatus) { return std::string(ItemStatusName(nStatus)); };
  words.errorText = [](const std::string& strCode) {
    const std::string strWords = ExplainFailure(strCode, SFailureContext{});
    return strWords.empty() ? strCode : strWords;
  };
  words.isActive = [](int nStatus) { return IsUnfinishedStatus(nStatus); };
  words.needsCode = [](int nStatus) { return nStatus == UPLOAD_ITEM_NEED_VERIFY_CODE; };
  TarvexWebUi::CManagerBridge bridge(pManager, std::move(words));
  TarvexWebUi::CWebServer server;
  TarvexWebUi::SWebOptions options;
  options.nPort = static_cast<std::uint16_t>(command.nPort);
  if (!server.Start(options, &bridge)) {
    err << "tarvex-upload: serve: cannot listen on 127.0.0.1:" << command.nPort << "\n";
    return kExitFailed;
  }
  bridge.Forward(&server);
  Platform::CInterruptWatch watch(bridge.Window());
  out << server.Url() << std::endl;
  if (command.bOpen && !Platform::OpenInDesktop(server.Url())) {
    err << "tarvex-upload: serve: the desktop did not open the page; open the address above\n";
  }
  Platform::RunMessagesUntil([&watch] { return watch.IsInterrupted(); }, -1);
  // Connections waiting for this thread are answered first, so that stopping does not wait
  // for their time-outs.
  bridge.Close();
  server.Stop();
  const bool bSaved = SUCCEEDED(pManager->SaveUploadFileList());
  if (!bSaved) err << "tarvex-upload: cannot save the upload list\n";
  return bSaved ? kExitInterrupted : kExitFailed;
}

}  // namespace TarvexTool
