#include "tools/tarvex-upload/UploadTool.h"

#include <json/json.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <ostream>
#include <set>

#include "host/HostConfig.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/DynamicLibrary.h"
#include "platform/Environment.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/PrivateFile.h"
#include "platform/Random.h"
#include "platform/Signal.h"
#include "platform/Terminal.h"
#include "platform/Text.h"
#include "service/LocalService.h"
#include "tools/tarvex-upload/BandwidthOption.h"
#include "tools/tarvex-upload/ProgressView.h"
#include "tools/tarvex-upload/UploadRunner.h"
#include "upload/UploadModel.h"

namespace TarvexTool {

namespace {

constexpr const char* kToolName = "tarvex-upload";
constexpr std::uint32_t kLocalUin = 10001;

struct SToolOptions {
  std::vector<std::string> vecFiles;
  std::string strConfig;
  std::string strServiceDir;
  std::string strCode;
  std::string strLog;
  std::string strModule;
  std::string strBwLimit;
  std::optional<std::uint64_t> bwLimit;  // from strBwLimit, once checked
  bool bJson = false;
  bool bNoDigestPause = false;
};

// -1 to go on, else the exit status (help, or a usage error already reported).
int ParseOptions(const std::vector<std::string>& args, SToolOptions& options, std::ostream& out,
                 std::ostream& err) {
  CLI::App app{
      "Uploads local files through the upload engine. Without a host configuration (--config or "
      "TARVEX_CONFIG) it starts the local upload service in-process on 127.0.0.1 with a local "
      "account, so it needs no account and no network."};
  app.name(kToolName);
  // Options are "--name" everywhere: on Windows a path such as "/data/clip.mp4" is a file.
  app.allow_windows_style_options(false);
  app.add_option("files", options.vecFiles, "files to upload (at most three at once)")->required();
  app.add_option("--config", options.strConfig,
                 "host configuration file (JSON) naming the service to upload to");
  app.add_option("--service-dir", options.strServiceDir,
                 "data folder of the local service (default: a temporary folder, removed at "
                 "exit); a later run with the same folder resumes partial uploads");
  app.add_option("--code", options.strCode,
                 "verification code to answer the service's first demand with (else the tool "
                 "asks on the terminal)");
  app.add_flag("--json", options.bJson,
               "write one JSON object per line: each model event, progress samples, the "
               "summary and the exit status");
  app.add_option("--log", options.strLog, "write the component's log to this file");
  app.add_flag("--no-digest-pause", options.bNoDigestPause,
               "let the digest workers read without pausing between chunks (faster, but the "
               "machine is less responsive meanwhile); the host setting Setup/DigestPause 0 "
               "does the same");
  app.add_option("--module", options.strModule,
                 "load the component from this library (libTarvexUpload.so, TarvexUpload.dll) "
                 "and drive its UploadModel, instead of the engine built into the tool");
  app.add_option("--bwlimit", options.strBwLimit,
                 "cap the upload rate of all files together at RATE bytes per second: digits, "
                 "an optional fraction and K, M or G for 1024, 1024^2, 1024^3 (e.g. 20000, 800K, "
                 "1.5M, 50M); 0 is no cap, the default. Not with --module")
      ->type_name("RATE")
      ->check(CLI::Validator(
          [](const std::string& strText) { return BandwidthRateProblem(strText); }, ""));
  std::vector<std::string> vecReversed(args.rbegin(), args.rend());
  try {
    app.parse(vecReversed);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return kExitComplete;
  } catch (const CLI::ParseError& e) {
    err << kToolName << ": " << e.what() << "\n"
        << "Run with --help for the options.\n";
    return kExitUsage;
  }
  if (!options.strBwLimit.empty()) options.bwLimit = ParseBandwidthRate(options.strBwLimit);
  return -1;
}

std::string LastComponent(const std::string& strPath) {
  const std::size_t nSlash = strPath.find_last_of("/\\");
  return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

// A path from the command line or an option: any bytes, kept whole.
Platform::WString PathOf(const std::string& strPath) { return Platform::PathBytesToUtf16(strPath); }

// A path as the user may see it: bytes that are not UTF-8 as U+FFFD, controls escaped.
std::string ShownPath(const std::string& strPath) {
  return Platform::EscapeControls(Platform::Utf16ToUtf8(PathOf(strPath)));
}

// A file the engine could not finish (missing, not a regular file, empty, unreadable) is refused
// up front: the engine would otherwise wait in the digest phase for a digest that never comes.
std::string CheckFile(const std::string& strPath) {
  const Platform::WString strWide = PathOf(strPath);
  switch (Platform::PathKindOf(strWide)) {
    case Platform::PathKind::RegularFile:
      break;
    case Platform::PathKind::Missing:
      return "no such file";
    case Platform::PathKind::Directory:
      return "is a folder, not a regular file";
    case Platform::PathKind::Fifo:
      return "is a named pipe (FIFO), not a regular file";
    case Platform::PathKind::Device:
      return "is a device, not a regular file";
    case Platform::PathKind::Socket:
      return "is a socket, not a regular file";
    case Platform::PathKind::LinkLoop:
      return "too many levels of links";
    case Platform::PathKind::BrokenLink:
      return "is a link to nothing";
    case Platform::PathKind::NoAccess:
      return "cannot be reached: permission denied";
    case Platform::PathKind::Unknown:
      return "cannot be examined";
  }
  if (Platform::FileSize(strWide) <= 0) return "is empty: nothing to upload";
  Platform::CFile file;
  if (!file.Open(strWide, Platform::FileMode::Read)) return "cannot be read";
  return {};
}

// The local upload service of the embedded default, and the host configuration that points the
// engine at it. The login key lives only in memory.
class CEmbeddedService {
 public:
  ~CEmbeddedService() {
    if (m_pService) m_pService->Stop();
    m_pService.reset();
    if (m_strTempDir) Platform::RemoveDirectoryTree(*m_strTempDir);
  }

  bool Start(const std::string& strServiceDir, std::ostream& err) {
    TarvexService::CLocalService::SOptions options;
    if (strServiceDir.empty()) {
      m_strTempDir = Platform::MakeTempDirectory(Platform::Utf8ToUtf16("tarvex-upload-"));
      if (!m_strTempDir) {
        err << kToolName << ": cannot make a temporary folder for the local service\n";
        return false;
      }
      options.strDataDir = *m_strTempDir;
    } else {
      options.strDataDir = PathOf(strServiceDir);
    }
    options.uUin = kLocalUin;
    options.strLoginKey = Platform::RandomHex(32);
    m_strLoginKey = options.strLoginKey;
    m_pService = std::make_unique<TarvexService::CLocalService>(std::move(options));
    if (!m_pService->Start()) {
      err << kToolName << ": cannot start the local upload service (data folder or ports)\n";
      return false;
    }
    _Configure();
    return true;
  }

  std::optional<SVerdict> VerdictOf(const std::string& strVid) const {
    const TarvexService::SVerdict verdict = m_pService->UploadVerdict(strVid);
    SVerdict result;
    result.bKnown = verdict.bKnown;
    result.bComplete = verdict.bComplete;
    result.bDigestsMatch = verdict.bMd5Match && verdict.bSha1Match;
    return result;
  }

  std::uint16_t HttpPort() const { return m_pService->HttpPort(); }
  std::uint16_t BlockPort() const { return m_pService->BlockPort(); }
  const std::string& LoginKey() const { return m_strLoginKey; }

  // The host configuration a loaded component reads: the service's addresses, the account and
  // the log, without the login key (that travels in the environment).
  std::string ModuleConfig(const std::string& strLog, bool bNoDigestPause) const {
    Json::Value root;
    root["urls"] = m_urls;
    root["login"]["uin"] = kLocalUin;
    if (bNoDigestPause) root["config"]["Setup"]["DigestPause"] = 0;
    if (!strLog.empty()) {
      root["log"]["enabled"] = true;
      root["log"]["file"] = strLog;
    }
    return Json::writeString(Json::StreamWriterBuilder(), root);
  }

 private:
  // Points the host configuration at the service's own addresses.
  void _Configure() {
    Host::CHostConfig& config = Host::CHostConfig::Instance();
    config.Reset();
    m_urls = Json::Value(Json::objectValue);
    for (const auto& [strKey, strUrl] : m_pService->ClientUrls()) {
      config.SetUrl(strKey, strUrl);
      m_urls[strKey] = strUrl;
    }
    Host::SHostLogin login;
    login.dwUin = kLocalUin;
    login.strSkey = m_strLoginKey;
    config.SetLogin(login);
  }

  std::optional<Platform::WString> m_strTempDir;
  std::unique_ptr<TarvexService::CLocalService> m_pService;
  std::string m_strLoginKey;
  Json::Value m_urls;
};

// Environment values set for the run and put back afterwards (the tool also runs inside tests).
class CEnvironmentOverride {
 public:
  CEnvironmentOverride() = default;
  ~CEnvironmentOverride() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->second) {
        Platform::SetEnv(it->first.c_str(), *it->second);
      } else {
        Platform::UnsetEnv(it->first.c_str());
      }
    }
  }
  CEnvironmentOverride(const CEnvironmentOverride&) = delete;
  CEnvironmentOverride& operator=(const CEnvironmentOverride&) = delete;

  bool Set(const char* pszName, const std::string& strValue) {
    m_saved.emplace_back(pszName, Platform::GetEnv(pszName));
    return Platform::SetEnv(pszName, strValue);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// A folder of the run's own, removed at the end.
class CRunFolder {
 public:
  ~CRunFolder() {
    if (m_path) Platform::RemoveDirectoryTree(*m_path);
  }
  const std::optional<Platform::WString>& Make() {
    m_path = Platform::MakeTempDirectory(Platform::Utf8ToUtf16("tarvex-upload-module-"));
    return m_path;
  }

 private:
  std::optional<Platform::WString> m_path;
};

}  // namespace

int RunTarvexUpload(const std::vector<std::string>& args, const SToolStreams& streams) {
  std::ostream& out = *streams.pOut;
  std::ostream& err = *streams.pErr;
  SToolOptions options;
  if (const int nStatus = ParseOptions(args, options, out, err); nStatus >= 0) return nStatus;
  // The cap is this process's; a loaded component has a bucket of its own.
  if (options.bwLimit && !options.strModule.empty()) {
    err << kToolName << ": --bwlimit caps the engine built into the tool, not one from --module\n";
    return kExitUsage;
  }

  std::vector<SFileProgress> vecFiles;
  std::set<std::string> setSeen;
  bool bBadFile = false;
  for (const std::string& strPath : options.vecFiles) {
    if (!setSeen.insert(strPath).second) continue;  // the model keeps one task per path
    if (const std::string strProblem = CheckFile(strPath); !strProblem.empty()) {
      err << kToolName << ": " << ShownPath(strPath) << ": " << strProblem << "\n";
      bBadFile = true;
      continue;
    }
    SFileProgress file;
    file.strPath = strPath;
    file.strShownPath = Platform::Utf16ToUtf8(PathOf(strPath));
    file.strName = LastComponent(file.strShownPath);
    file.llSize = Platform::FileSize(PathOf(strPath));
    vecFiles.push_back(std::move(file));
  }
  if (bBadFile) return kExitUsage;

  Platform::CSocketsScope sockets;
  Host::CHostConfig& config = Host::CHostConfig::Instance();
  std::unique_ptr<CEmbeddedService> pService;
  const std::optional<std::string> strEnvConfig = Platform::GetEnv("TARVEX_CONFIG");
  if (!options.strConfig.empty()) {
    if (!config.LoadFile(options.strConfig)) {
      err << kToolName << ": cannot use the host configuration " << ShownPath(options.strConfig)
          << "\n";
      return kExitUsage;
    }
  } else if (strEnvConfig && !strEnvConfig->empty()) {
    if (!config.LoadFromEnvironment()) {
      err << kToolName << ": cannot use the host configuration " << ShownPath(*strEnvConfig)
          << " (TARVEX_CONFIG)\n";
      return kExitUsage;
    }
  } else {
    pService = std::make_unique<CEmbeddedService>();
    if (!pService->Start(options.strServiceDir, err)) return kExitFailed;
  }
  if (!options.strLog.empty()) config.SetLog(true, options.strLog);
  if (options.bNoDigestPause) config.SetConfigValue("Setup", "DigestPause", 0);

  // A loaded component has its own host services: it learns the configuration from the
  // environment before its first use.
  CEnvironmentOverride environment;
  CRunFolder runFolder;
  // The component as a client of the binary uses it: class objects from DllGetClassObject,
  // unloaded at the end only once DllCanUnloadNow allows it.
  Platform::CComServerLibrary component;
  if (!options.strModule.empty()) {
    if (pService) {
      const std::optional<Platform::WString>& strDir = runFolder.Make();
      const Platform::WString strPath =
          strDir ? Platform::JoinPath(*strDir, Platform::Utf8ToUtf16("host.json"))
                 : Platform::WString();
      if (!strDir ||
          !Platform::WritePrivateFile(
              strPath, pService->ModuleConfig(options.strLog, options.bNoDigestPause)) ||
          !environment.Set("TARVEX_CONFIG", Platform::Utf16ToUtf8(strPath)) ||
          !environment.Set("TARVEX_SKEY", pService->LoginKey())) {
        err << kToolName << ": cannot pass the configuration to the component\n";
        return kExitFailed;
      }
    } else if (!options.strLog.empty() || options.bNoDigestPause) {
      err << kToolName
          << ": with --module and a host configuration, the log and the digest pause are set "
             "there\n";
      return kExitUsage;
    } else if (!options.strConfig.empty() && !environment.Set("TARVEX_CONFIG", options.strConfig)) {
      err << kToolName << ": cannot pass the configuration to the component\n";
      return kExitFailed;
    }
    std::string strWhy;
    if (!component.Load(PathOf(options.strModule), &strWhy)) {
      err << kToolName << ": " << options.strModule << ": " << strWhy << "\n";
      return kExitUsage;
    }
  }

  EViewKind kind = EViewKind::kPlain;
  if (options.bJson) {
    kind = EViewKind::kJson;
  } else if (streams.bOutIsTerminal && Platform::EnableTerminalSequences()) {
    kind = EViewKind::kTerminal;
  }
  if (kind != EViewKind::kJson) {
    out << "Uploading " << vecFiles.size() << (vecFiles.size() == 1 ? " file" : " files");
    if (pService) {
      out << " to the local upload service (web 127.0.0.1:" << pService->HttpPort()
          << ", blocks 127.0.0.1:" << pService->BlockPort() << ")";
    }
    out << "\n";
    out.flush();
  }
  const std::unique_ptr<CProgressView> pView =
      MakeProgressView(kind, out, kind == EViewKind::kTerminal ? Platform::TerminalColumns() : 0);

  std::optional<CBandwidthLimitScope> bandwidth;
  if (options.bwLimit) bandwidth.emplace(*options.bwLimit);
  CComPtr<IUploadModel> spModel;
  const HRESULT hrModel =
      options.strModule.empty()
          ? ComCreateInstance<CUploadModel>(nullptr, IidOf<IUploadModel>(),
                                            reinterpret_cast<void**>(spModel.Receive()))
          : component.CreateInstance(CLSID_UploadModel, IidOf<IUploadModel>(),
                                     reinterpret_cast<void**>(spModel.Receive()));
  if (FAILED(hrModel)) {
    err << kToolName << ": cannot create the upload model\n";
    return kExitFailed;
  }

  int nStatus = kExitComplete;
  {
    std::unique_ptr<Platform::CInterruptWatch> pWatch;
    CUploadRunner::SSettings settings;
    settings.strCode = options.strCode;
    if (streams.askCode) {
      settings.askCode = streams.askCode;
    } else if (Platform::IsTerminal(Platform::StandardStream::Input)) {
      settings.askCode = [&err, &pWatch](const std::string& strPrompt) {
        err << strPrompt;
        err.flush();
        return Platform::ReadInputLine([&pWatch] { return pWatch && pWatch->IsInterrupted(); });
      };
    }
    if (pService) {
      settings.verdictOf = [&pService](const std::string& strVid) {
        return pService->VerdictOf(strVid);
      };
    }
    settings.isInterrupted = [&pWatch] { return pWatch && pWatch->IsInterrupted(); };
    CUploadRunner runner(spModel, pView.get(), std::move(settings));
    if (streams.bWatchInterrupt) {
      pWatch = std::make_unique<Platform::CInterruptWatch>(runner.Window());
    }
    const bool bInterrupted = !runner.Run(vecFiles);
    const bool bFailed = std::any_of(vecFiles.begin(), vecFiles.end(),
                                     [](const auto& file) { return file.phase != EPhase::kDone; });
    nStatus = bInterrupted ? kExitInterrupted : bFailed ? kExitFailed : kExitComplete;
    pView->OnFinish(vecFiles, nStatus, runner.Now());
    for (const SFileProgress& file : vecFiles) {
      if (file.phase == EPhase::kFailed) err << kToolName << ": " << SummaryLine(file) << "\n";
    }
    if (bInterrupted) err << kToolName << ": interrupted; the uploads were stopped\n";
  }
  // The model (and its tasks' threads) ends before the local service does.
  spModel.Release();
  return nStatus;
}

}  // namespace TarvexTool
