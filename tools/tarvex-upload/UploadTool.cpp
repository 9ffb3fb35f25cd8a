#include "tools/tarvex-upload/UploadTool.h"

#include <json/json.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <streambuf>
#include <string_view>

#include "host/HostConfig.h"
#include "manager/UploadListFile.h"
#include "manager/UploadListManger.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/DynamicLibrary.h"
#include "platform/Environment.h"
#include "platform/File.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/PrivateFile.h"
#include "platform/Random.h"
#include "platform/Signal.h"
#include "platform/Terminal.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "service/LocalService.h"
#include "tools/tarvex-upload/AlbumCommands.h"
#include "tools/tarvex-upload/BandwidthOption.h"
#include "tools/tarvex-upload/CommandText.h"
#include "tools/tarvex-upload/FailureMessages.h"
#include "tools/tarvex-upload/FileCheck.h"
#include "tools/tarvex-upload/ManagerRunner.h"
#include "tools/tarvex-upload/ProgressView.h"
#include "tools/tarvex-upload/ServiceFolder.h"
#include "tools/tarvex-upload/Subcommands.h"
#include "tools/tarvex-upload/UploadRunner.h"
#include "tools/tarvex-upload/VideoCommands.h"
#include "upload/UploadModel.h"

namespace TarvexTool {

namespace {

// The account number of a new embedded service; an account file in the service folder replaces it.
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
  int nParallel = 0;  // 0: not given
  int nRetries = 5;   // automatic retries of an upload whose failure may heal
  bool bResume = false;
  bool bList = false;
  bool bRetryFailed = false;
  bool bRemove = false;
  std::string strSubcommand;  // empty: none
  SSubcommandArgs sub;
  std::vector<std::string> vecCreateAlbums;  // for the embedded service
  double dTimeout = 30;
  double dStats = 10;                 // seconds between the figures of a piped run; 0: none
  std::optional<double> reviewAfter;  // seconds, for the embedded service
  bool bAutoTitle = false;
};

// The default of --parallel: the client's default setting MaxUploadTaskNum 2, plus one.
constexpr int kDefaultParallel = 3;
// The account file of the embedded service in its data folder: the account's number and login
// key, so that a later run with the same folder is the same account (its queue, its uploads).
constexpr const char* kAccountFileName = "tool-account";
// The app data folder (the persisted upload list) of the embedded service's account.
constexpr const char* kAppDataFolderName = "client";
constexpr std::size_t kMaxAccountFileBytes = 4096;

constexpr const char* kHelpFooter = R"(Environment:
  TARVEX_CONFIG  host configuration file, as --config (the embedded service when unset)
  TARVEX_SKEY    the account's login key, kept out of the configuration file

Exit status: 0 all done, 1 a file failed or the service refused something, 2 usage error,
130 interrupted (the command that goes on is printed).

Examples:
  tarvex-upload --service-dir ~/tv clip.mp4 trip.mp4
  tarvex-upload --config ~/tarvex-local.json --json videos --sort 5
)";

Platform::WString PathOf(const std::string& strPath);

// Edits (insert, delete, replace, swap of neighbours) between |a| and |b|, up to 3.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  if (a.size() > b.size() + 3 || b.size() > a.size() + 3) return 4;
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The subcommand |strWord| is a slip of (at most two edits, and fewer than half its letters);
// empty when none is.
std::string NearSubcommand(const CLI::App& app, const std::string& strWord) {
  std::string strBest;
  std::size_t nBest = 3;
  for (const CLI::App* pCommand : app.get_subcommands({})) {
    const std::size_t nDistance = EditDistance(strWord, pCommand->get_name());
    if (nDistance < nBest && nDistance * 2 < strWord.size()) {
      nBest = nDistance;
      strBest = pCommand->get_name();
    }
  }
  return strBest;
}

// What is wrong with the options of a subcommand; empty when nothing is.
std::string SubcommandProblem(SToolOptions& options) {
  SSubcommandArgs& sub = options.sub;
  sub.video.strName = sub.album.strName = options.strSubcommand;
  sub.video.bJson = sub.album.bJson = options.bJson;
  sub.video.nReplyTimeoutMs = sub.album.nReplyTimeoutMs = static_cast<int>(options.dTimeout * 1000);
  if (std::string strProblem = FindSubcommand(options.strSubcommand)->pfnCheck(sub);
      !strProblem.empty()) {
    return strProblem;
  }
  if (!options.vecFiles.empty()) return "the subcommands take no files";
  if (options.bResume || options.bList || options.bRetryFailed || options.bRemove) {
    return "--resume, --list, --retry-failed and --remove are not for subcommands";
  }
  return {};
}

// What is wrong with the upload list options and the files; empty when nothing is.
std::string QueueProblem(const SToolOptions& options) {
  const int nQueueModes = static_cast<int>(options.bResume) + static_cast<int>(options.bList) +
                          static_cast<int>(options.bRetryFailed) +
                          static_cast<int>(options.bRemove);
  if (nQueueModes > 1) return "--resume, --list, --retry-failed and --remove exclude each other";
  if ((options.bResume || options.bList || options.bRetryFailed) && !options.vecFiles.empty()) {
    return "--resume, --list and --retry-failed take no files";
  }
  if (options.vecFiles.empty() && (nQueueModes == 0 || options.bRemove) &&
      (options.vecCreateAlbums.empty() || options.bRemove)) {
    return "files is required";
  }
  return {};
}

// What is wrong with the parsed command line; empty when nothing is.
std::string OptionsProblem(const CLI::App& app, SToolOptions& options) {
  for (const std::string& strTitle : options.vecCreateAlbums) {
    if (strTitle.empty()) return "--create-album: an album title cannot be empty";
  }
  if (!options.strConfig.empty() && !options.strServiceDir.empty()) {
    return "--service-dir is the folder of the local service, --config names another service: "
           "give one of them";
  }
  if (!app.get_subcommands().empty()) {
    options.strSubcommand = app.get_subcommands().front()->get_name();
    return SubcommandProblem(options);
  }
  // A subcommand spelt wrong arrives as a file; one that is no file gets its near name.
  for (const std::string& strFile : options.vecFiles) {
    const std::string strNear = NearSubcommand(app, strFile);
    if (!strNear.empty() && Platform::PathKindOf(PathOf(strFile)) == Platform::PathKind::Missing) {
      return Platform::EscapeControls(strFile) + ": no such file or subcommand; did you mean " +
             strNear + "?";
    }
  }
  return QueueProblem(options);
}

// -1 to go on, else the exit status (help, or a usage error already reported).
int ParseOptions(const std::vector<std::string>& args, SToolOptions& options, std::ostream& out,
                 std::ostream& err) {
  CLI::App app{
      "Uploads local files through the upload engine. Without a host configuration (--config or "
      "TARVEX_CONFIG) it starts the local upload service in-process on 127.0.0.1 with a local "
      "account, so it needs no account and no network."};
  app.name(kToolName);
  app.set_version_flag("--version", std::string(kToolName) + " " + TVX_VERSION,
                       "print the version and exit");
  app.footer(kHelpFooter);
  // Options are "--name" everywhere: on Windows a path such as "/data/clip.mp4" is a file.
  app.allow_windows_style_options(false);
  app.add_option("files", options.vecFiles,
                 "files to upload (at most --parallel at once); with --remove, the files to take "
                 "out of the upload list");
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
                 "and drive the upload list manager it serves (its UploadModel when it serves "
                 "no manager), instead of the engine built into the tool");
  app.add_option("--parallel", options.nParallel,
                 "uploads at once (default 3): the upload list's running limit, as the host "
                 "setting Setup/MaxUploadTaskNum N-1 sets it")
      ->check(CLI::Range(1, 64));
  app.add_option("--retries", options.nRetries,
                 "how often an upload whose connection or request failed is tried again by "
                 "itself, after 1, 3, 5, 10, 20 s, then every 60 s (default 5; 0 for none); as "
                 "the host setting Setup/AutoRetry N sets it")
      ->check(CLI::Range(0, 1000));
  app.add_flag("--resume", options.bResume,
               "run every unfinished upload of the account's upload list to its end, going on "
               "where the service stopped (with the embedded service: needs --service-dir)");
  app.add_flag("--list", options.bList,
               "print the account's upload list (file, status, size, error) and exit");
  app.add_flag("--retry-failed", options.bRetryFailed,
               "run every failed upload of the upload list again");
  app.add_flag("--remove", options.bRemove, "take FILE... out of the upload list");
  app.add_option("--bwlimit", options.strBwLimit,
                 "cap the upload rate of all files together at RATE bytes per second: digits, "
                 "an optional fraction and K, M or G for 1024, 1024^2, 1024^3 (e.g. 20000, 800K, "
                 "1.5M, 50M); 0 is no cap, the default. Not with --module")
      ->type_name("RATE")
      ->check(CLI::Validator(
          [](const std::string& strText) { return BandwidthRateProblem(strText); }, ""));
  app.add_option("--stats", options.dStats,
                 "without a terminal (piped, or TERM=dumb): print each moving file's figures every "
                 "SECONDS (default 10; 0: only the phase changes)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 86400.0));
  app.add_option("--timeout", options.dTimeout,
                 "seconds to wait for each reply of the service to a subcommand (default 30)")
      ->check(CLI::Range(0.1, 3600.0));
  app.add_option("--review-after", options.reviewAfter,
                 "embedded service only: seconds from a completed upload to the end of its review "
                 "(default 10)")
      ->check(CLI::Range(0.0, 86400.0));
  app.add_flag("--auto-title", options.bAutoTitle,
               "embedded service only: title each completed upload with its file name (an "
               "untitled video stays \"not edited\" and is not shown in review)");
  app.add_option("--create-album", options.vecCreateAlbums,
                 "embedded service only (with --service-dir): make an album of this title for "
                 "the account unless it has one; may be given more than once")
      ->type_name("TITLE")
      ->allow_extra_args(false);
  // The subcommands take the options above after their name as well.
  app.fallthrough();
  for (const SSubcommand& subcommand : Subcommands()) {
    subcommand.pfnOptions(*app.add_subcommand(subcommand.pszName, subcommand.pszHelp), options.sub);
  }
  app.require_subcommand(0, 1);
  std::vector<std::string> vecReversed(args.rbegin(), args.rend());
  try {
    app.parse(vecReversed);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return kExitComplete;
  } catch (const CLI::CallForVersion&) {
    out << app.version() << "\n";
    return kExitComplete;
  } catch (const CLI::ParseError& e) {
    err << kToolName << ": " << e.what() << "\n"
        << "Run with --help for the options.\n";
    return kExitUsage;
  }
  if (const std::string strProblem = OptionsProblem(app, options); !strProblem.empty()) {
    err << kToolName << ": " << strProblem << "\n"
        << "Run with --help for the options.\n";
    return kExitUsage;
  }
  if (!options.strBwLimit.empty()) options.bwLimit = ParseBandwidthRate(options.strBwLimit);
  return -1;
}

std::string LastComponent(const std::string& strPath) {
  // Both separators count on every platform: "/data/clip.mp4" and "C:\data\clip.mp4" both give
  // "clip.mp4". A name without a separator comes back whole, and a path that ends in one gives an
  // empty name.
  const std::size_t nSlash = strPath.find_last_of("/\\");
  return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

// A path from the command line or an option: any bytes, kept whole.
Platform::WString PathOf(const std::string& strPath) { return Platform::PathBytesToUtf16(strPath); }

// A path as the user may see it: bytes that are not UTF-8 as U+FFFD, controls escaped.
std::string ShownPath(const std::string& strPath) {
  return Platform::EscapeControls(Platform::Utf16ToUtf8(PathOf(strPath)));
}

// The local upload service of the embedded default, and the host configuration that points the
// engine at it. The login key lives only in memory.
class CEmbeddedService {
 public:
  ~CEmbeddedService() {
    // The service is stopped and destroyed before its folder is deleted, since it keeps its data
    // there. A folder the user named leaves m_strTempDir empty and is never deleted.
    if (m_pService) m_pService->Stop();
    m_pService.reset();
    if (m_strTempDir) Platform::RemoveDirectoryTree(*m_strTempDir);
  }

  bool Start(const std::string& strServiceDir, const std::optional<double>& reviewAfter,
             bool bAutoTitle, std::ostream& err) {
    TarvexService::CLocalService::SOptions options;
    if (reviewAfter) options.llReviewAfterMs = static_cast<std::int64_t>(*reviewAfter * 1000);
    options.bAutoTitle = bAutoTitle;
    if (strServiceDir.empty()) {
      m_strTempDir = Platform::MakeTempDirectory(Platform::Utf8ToUtf16("tarvex-upload-"));
      if (!m_strTempDir) {
        err << kToolName << ": cannot make a temporary folder for the local service\n";
        return false;
      }
      options.strDataDir = *m_strTempDir;
    } else {
      options.strDataDir = Platform::AbsolutePath(PathOf(strServiceDir));
    }
    m_strDataDir = options.strDataDir;
    options.uUin = kLocalUin;
    options.strLoginKey = Platform::RandomHex(32);
    if (!strServiceDir.empty() && !_ClaimFolder(strServiceDir, err)) return false;
    if (!strServiceDir.empty() && !_KeepAccount(options.uUin, options.strLoginKey, err)) {
      return false;
    }
    m_uUin = options.uUin;
    m_strLoginKey = options.strLoginKey;
    if (m_bGuest) {
      _Configure(m_folder.Urls());
      return true;
    }
    m_pService = std::make_unique<TarvexService::CLocalService>(std::move(options));
    if (!m_pService->Start()) {
      err << kToolName << ": cannot start the local upload service (data folder or ports)\n";
      return false;
    }
    if (!strServiceDir.empty() &&
        !m_folder.Publish(m_pService->ClientUrls(), m_pService->HttpPort(),
                          m_pService->BlockPort())) {
      err << kToolName << ": cannot name the local service's addresses in its folder\n";
      return false;
    }
    _Configure(m_pService->ClientUrls());
    return true;
  }

  // Another run serves the folder: this one talks to that run's service.
  bool IsGuest() const { return m_bGuest; }
  std::uint32_t HolderProcess() const { return m_folder.HolderProcess(); }

  std::optional<SVerdict> VerdictOf(const std::string& strVid) const {
    if (!m_pService) return std::nullopt;  // a guest's service is another run's
    const TarvexService::SVerdict verdict = m_pService->UploadVerdict(strVid);
    SVerdict result;
    result.bKnown = verdict.bKnown;
    result.bComplete = verdict.bComplete;
    result.bDigestsMatch = verdict.bMd5Match && verdict.bSha1Match;
    return result;
  }

  // The folder of the account's persisted upload list, beside the service's data.
  std::string AppDataPath() const {
    // Ends with a slash: the data folder /srv/up gives /srv/up/client/.
    return Platform::Utf16ToUtf8(
               Platform::JoinPath(m_strDataDir, Platform::Utf8ToUtf16(kAppDataFolderName))) +
           "/";
  }
  // Whether a later run can find this run's upload list again.
  bool IsKept() const { return !m_strTempDir; }

  // Makes an album of each title for the account unless it has one of that title already, and
  // says which; false (with the reason written) when the service would not make one.
  // A guest has the folder's service make them, within |nTimeoutMs| each.
  bool CreateAlbums(const std::vector<std::string>& vecTitles, bool bJson, int nTimeoutMs,
                    std::ostream& out, std::ostream& err) const {
    const std::string strUin = std::to_string(m_uUin);
    for (const std::string& strTitle : vecTitles) {
      bool bCreated = false;
      std::string strCid;
      if (m_bGuest) {
        std::string strWhy;
        const std::optional<SEnsuredAlbum> album =
            EnsureAlbumAt(m_folder, m_uUin, m_strLoginKey, strTitle, nTimeoutMs, strWhy);
        if (!album) {
          err << kToolName << ": the album " << Platform::EscapeControls(strTitle)
              << " was not made: " << Platform::EscapeControls(strWhy) << "\n";
          return false;
        }
        strCid = album->strCid;
        bCreated = album->bCreated;
      } else {
        const std::vector<TarvexService::SAlbumInfo> albums = m_pService->Albums(strUin);
        const auto it = std::find_if(albums.begin(), albums.end(),
                                     [&](const auto& album) { return album.strTitle == strTitle; });
        bCreated = it == albums.end();
        strCid = bCreated ? m_pService->CreateAlbum(strUin, strTitle) : it->strCid;
      }
      if (strCid.empty()) {
        err << kToolName << ": the local service did not make the album "
            << Platform::EscapeControls(strTitle)
            << " (a title too long, or the account holds as many albums as it may)\n";
        return false;
      }
      if (bJson) {
        Json::Value root;
        root["kind"] = "album";
        root["cid"] = strCid;
        root["title"] = strTitle;
        root["created"] = bCreated;
        WriteJsonLine(root, out);
      } else {
        out << "Album " << Platform::EscapeControls(strCid) << ": "
            << Platform::EscapeControls(strTitle) << (bCreated ? " (created)" : " (there already)")
            << "\n";
      }
    }
    out.flush();
    return true;
  }

  std::uint16_t HttpPort() const {
    return m_pService ? m_pService->HttpPort() : m_folder.HttpPort();
  }
  std::uint16_t BlockPort() const {
    return m_pService ? m_pService->BlockPort() : m_folder.BlockPort();
  }
  const std::string& LoginKey() const { return m_strLoginKey; }

  // The host configuration a loaded component reads: the service's addresses, the account, its
  // app data folder and the log, without the login key (that travels in the environment).
  Json::Value ModuleConfig(const std::string& strLog, bool bNoDigestPause) const {
    Json::Value root;
    root["urls"] = m_urls;
    root["login"]["uin"] = m_uUin;
    root["app_data"] = AppDataPath();
    // Written only when asked for, so that the component otherwise keeps its own default.
    if (bNoDigestPause) root["config"]["Setup"]["DigestPause"] = 0;
    if (!strLog.empty()) {
      root["log"]["enabled"] = true;
      root["log"]["file"] = strLog;
    }
    return root;
  }

 private:
  // The folder's service is this run's, or (held by another run) that run's.
  bool _ClaimFolder(const std::string& strServiceDir, std::ostream& err) {
    if (!Platform::CreatePrivateDirectories(m_strDataDir)) {
      err << kToolName << ": cannot make the service folder "
          << Platform::EscapeControls(Platform::Utf16ToUtf8(m_strDataDir)) << "\n";
      return false;
    }
    switch (m_folder.Claim(m_strDataDir)) {
      case CServiceFolder::EClaim::kHolder:
        return true;
      case CServiceFolder::EClaim::kGuest:
        m_bGuest = true;
        return true;
      case CServiceFolder::EClaim::kFailed:
        break;
    }
    if (m_folder.HolderProcess() != 0) {
      err << kToolName << ": " << InUseMessage(ShownPath(strServiceDir), m_folder.HolderProcess())
          << ", whose service names no addresses\n";
    } else {
      err << kToolName << ": cannot lock the service folder " << ShownPath(strServiceDir) << "\n";
    }
    return false;
  }

  // Points the host configuration at the service's addresses.
  void _Configure(const std::map<std::string, std::string>& urls) {
    Host::CHostConfig& config = Host::CHostConfig::Instance();
    config.Reset();
    m_urls = Json::Value(Json::objectValue);
    for (const auto& [strKey, strUrl] : urls) {
      config.SetUrl(strKey, strUrl);
      m_urls[strKey] = strUrl;
    }
    Host::SHostLogin login;
    login.dwUin = m_uUin;
    login.strSkey = m_strLoginKey;
    config.SetLogin(login);
  }

  // Reads the account of the data folder, or keeps |uUin| and |strKey| there for later runs
  // (owner-only: the key is the account's login key).
  bool _KeepAccount(std::uint32_t& uUin, std::string& strKey, std::ostream& err) const {
    if (!Platform::CreatePrivateDirectories(m_strDataDir)) {
      err << kToolName << ": cannot make the service folder "
          << Platform::EscapeControls(Platform::Utf16ToUtf8(m_strDataDir)) << "\n";
      return false;
    }
    const Platform::WString strPath =
        Platform::JoinPath(m_strDataDir, Platform::Utf8ToUtf16(kAccountFileName));
    if (Platform::FileExists(strPath)) {
      Platform::CFile file;
      std::string strText(kMaxAccountFileBytes + 1, '\0');
      std::int64_t llRead = -1;
      if (file.Open(strPath, Platform::FileMode::Read))
        llRead = file.Read(strText.data(), strText.size());
      Json::Value root;
      std::string strErrors;
      Json::CharReaderBuilder builder;
      const std::unique_ptr<Json::CharReader> pReader(builder.newCharReader());
      const bool bRead =
          llRead > 0 && static_cast<std::size_t>(llRead) <= kMaxAccountFileBytes &&
          pReader->parse(strText.data(), strText.data() + llRead, &root, &strErrors) &&
          root.isObject() && root["uin"].isUInt() && root["uin"].asUInt() != 0 &&
          root["skey"].isString() && !root["skey"].asString().empty();
      if (!bRead) {
        err << kToolName << ": the account file of the service folder cannot be read: "
            << Platform::EscapeControls(Platform::Utf16ToUtf8(strPath)) << "\n";
        return false;
      }
      uUin = root["uin"].asUInt();
      strKey = root["skey"].asString();
      return true;
    }
    if (m_bGuest) {  // the holder keeps it before it names its addresses
      err << kToolName << ": the service folder has no account file: "
          << Platform::EscapeControls(Platform::Utf16ToUtf8(strPath)) << "\n";
      return false;
    }
    Json::Value root(Json::objectValue);
    root["uin"] = uUin;
    root["skey"] = strKey;
    if (!Platform::WritePrivateFile(strPath,
                                    Json::writeString(Json::StreamWriterBuilder(), root) + "\n")) {
      err << kToolName << ": cannot keep the account in the service folder\n";
      return false;
    }
    return true;
  }

  Platform::WString m_strDataDir;
  std::uint32_t m_uUin = kLocalUin;
  std::optional<Platform::WString> m_strTempDir;
  // Goes after the service has stopped.
  CServiceFolder m_folder;
  bool m_bGuest = false;
  std::unique_ptr<TarvexService::CLocalService> m_pService;
  std::string m_strLoginKey;
  // Address by key, as the service named them; filled by _Configure and empty before Start has
  // succeeded.
  Json::Value m_urls;
};

// Environment values set for the run and put back afterwards (the tool also runs inside tests).
class CEnvironmentOverride {
 public:
  CEnvironmentOverride() = default;
  ~CEnvironmentOverride() {
    // Undone last to first. If a name was set twice, the first entry holds the value from before
    // the run and has to be written last.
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
    // Saved before the change. A variable that did not exist is kept as an empty optional, so the
    // destructor removes it and does not leave it behind as an empty string.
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
    // Call this once per object: a second call would replace the path, and the destructor removes
    // only the folder it still knows.
    m_path = Platform::MakeTempDirectory(Platform::Utf8ToUtf16("tarvex-upload-module-"));
    return m_path;
  }

 private:
  std::optional<Platform::WString> m_path;
};

// 1 << 20 is 1,048,576 bytes, one MiB.
constexpr std::size_t kMaxConfigBytes = 1 << 20;

// The JSON of the host configuration file |strPath|; nothing when it cannot be read or parsed.
std::optional<Json::Value> ReadConfigJson(const std::string& strPath) {
  Platform::CFile file;
  if (!file.Open(PathOf(strPath), Platform::FileMode::Read)) return std::nullopt;
  // One byte over the limit, as for the account file, so that a longer file is noticed and not
  // parsed in part.
  std::string strText(kMaxConfigBytes + 1, '\0');
  const std::int64_t llRead = file.Read(strText.data(), strText.size());
  // An empty file passes this test but yields no object, so it still ends as nothing.
  if (llRead < 0 || static_cast<std::size_t>(llRead) > kMaxConfigBytes) return std::nullopt;
  Json::Value root;
  std::string strErrors;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> pReader(builder.newCharReader());
  if (!pReader->parse(strText.data(), strText.data() + llRead, &root, &strErrors) ||
      !root.isObject()) {
    return std::nullopt;
  }
  return root;
}

// |root|["a"]["b"], made an object where it is none.
Json::Value& ObjectMember(Json::Value& root, const char* pszA, const char* pszB) {
  // A value of another type is replaced, not kept: {"config": 5} becomes {"config": {"Setup":
  // {}}}. Other members of an existing object stay as they are.
  if (!root[pszA].isObject()) root[pszA] = Json::Value(Json::objectValue);
  Json::Value& inner = root[pszA];
  if (!inner[pszB].isObject()) inner[pszB] = Json::Value(Json::objectValue);
  return inner[pszB];
}

// The queue's settings the tool decides, in a host configuration's JSON: no upload of the list
// starts by itself, and the running limit of --parallel (or its default where none is set).
void AddQueueSettings(Json::Value& root, int nParallel, int nRetries) {
  ObjectMember(root, "config", "Setup")["CheckAutoUpload"] = 0;
  ObjectMember(root, "config", "Setup")["AutoRetry"] = nRetries;
  Json::Value& settings = ObjectMember(root, "settings", "Setup");
  if (nParallel > 0 || !settings.isMember("MaxUploadTaskNum")) {
    settings["MaxUploadTaskNum"] = (nParallel > 0 ? nParallel : kDefaultParallel) - 1;
  }
}

// One item of the upload list in JSON.
Json::Value QueueEntryJson(const SQueueEntry& entry, const SFailureContext& failure) {
  const Json::Value null(Json::nullValue);
  Json::Value item;
  item["file"] = entry.strPath;
  item["status"] = ItemStatusName(entry.nStatus);
  item["status_code"] = entry.nStatus;
  item["size"] = entry.llSize >= 0 ? Json::Value(static_cast<Json::Int64>(entry.llSize)) : null;
  item["vid"] = entry.strVid.empty() ? null : Json::Value(entry.strVid);
  const bool bFailed = entry.nStatus == UPLOAD_ITEM_FAILED && !entry.strErrorCode.empty();
  item["code"] = bFailed ? Json::Value(entry.strErrorCode) : null;
  item["message"] = bFailed ? Json::Value(UploadErrorText(entry.strErrorCode)) : null;
  item["explanation"] = bFailed ? Json::Value(ExplainFailure(entry.strErrorCode, failure)) : null;
  return item;
}

// The upload list of the account, one line per item, or one JSON object.
void PrintQueue(const std::vector<SQueueEntry>& entries, bool bJson, const SFailureContext& failure,
                std::ostream& out) {
  if (bJson) {
    Json::Value root;
    root["command"] = "list";
    root["items"] = Json::Value(Json::arrayValue);
    for (const SQueueEntry& entry : entries) root["items"].append(QueueEntryJson(entry, failure));
    WriteJsonLine(root, out);
    return;
  }
  if (entries.empty()) {
    out << "The upload list is empty.\n";
    return;
  }
  for (const SQueueEntry& entry : entries) {
    out << Platform::EscapeControls(entry.strPath) << ": " << ItemStatusName(entry.nStatus);
    out << ", " << (entry.llSize >= 0 ? FormatBytes(entry.llSize) : std::string("file missing"));
    if (!entry.strVid.empty()) out << ", video id " << Platform::EscapeControls(entry.strVid);
    if (entry.nStatus == UPLOAD_ITEM_FAILED && !entry.strErrorCode.empty()) {
      out << ": "
          << FailureReport(entry.strErrorCode, UploadErrorText(entry.strErrorCode), failure);
    }
    out << "\n";
  }
  out.flush();
}

// Whether the run reads or writes the account's upload list.
bool NeedsUploadList(const SToolOptions& options) {
  if (!options.strSubcommand.empty()) return FindSubcommand(options.strSubcommand)->bUsesList;
  return !options.vecFiles.empty() || options.bResume || options.bRetryFailed || options.bList ||
         options.bRemove;
}

// The process that holds the signed-in account's upload list when it is not this one: the
// manager then neither loaded it nor will save it. A loaded component's manager is asked through
// the lock beside the list.
std::optional<std::uint32_t> OtherListHolder(const CUploadListManger* pManager) {
  if (pManager) {
    if (!pManager->IsUploadListRefused()) return std::nullopt;
    return pManager->GetListHolderProcess();
  }
  const Host::CHostConfig& config = Host::CHostConfig::Instance();
  if (config.GetLogin().strLoginType == "pz") return std::nullopt;  // such accounts keep no list
  const std::string strLock = config.GetAppDataPath() + "xml/0/KWUploadFile" +
                              std::to_string(config.GetLogin().dwUin) + ".xml.lock";
  const std::uint32_t uHolder = Platform::FileLockHolder(Platform::PathBytesToUtf16(strLock));
  if (uHolder == 0 || uHolder == Platform::CurrentProcessId()) return std::nullopt;
  return uHolder;
}

// A list file the manager cannot read is never shown as an empty list. A run that only reads
// the list stops; one that will write it keeps the damaged file aside first and says where.
// False when the run must stop (the reason written).
bool CheckListFile(bool bWrites, std::ostream& err) {
  const Host::SHostLogin login = Host::CHostConfig::Instance().GetLogin();
  if (login.dwUin == 0 || login.strLoginType == "pz") return true;  // no list kept
  const Platform::WString strPath = CUploadListFile::PathFor(
      Platform::Utf8ToUtf16(Host::CHostConfig::Instance().GetAppDataPath()),
      Platform::Utf8ToUtf16(std::to_string(login.dwUin)));
  const std::string strShown = Platform::EscapeControls(Platform::Utf16ToUtf8(strPath));
  const CUploadListFile::EFileState state = CUploadListFile::Check(strPath);
  if (state == CUploadListFile::EFileState::Missing ||
      state == CUploadListFile::EFileState::Readable) {
    return true;
  }
  if (state == CUploadListFile::EFileState::NotAFile) {
    err << kToolName << ": the upload list " << strShown << " is not a file\n";
    return false;
  }
  if (!bWrites) {
    err << kToolName << ": the upload list " << strShown
        << " cannot be read; it is left as it is (the next upload keeps it aside and starts a "
           "new list)\n";
    return false;
  }
  Platform::WString strAside;
  if (!CUploadListFile::KeepAsideIfUnreadable(strPath, &strAside) || strAside.empty()) {
    err << kToolName << ": the upload list " << strShown << " cannot be read, nor kept aside\n";
    return false;
  }
  err << kToolName << ": the upload list " << strShown << " could not be read; it was kept as "
      << Platform::EscapeControls(Platform::Utf16ToUtf8(strAside)) << " and a new list begins\n";
  return true;
}

// The summary, the failures (each once, in words) and the exit status of a run. |strGoOn| is the
// command that goes on with what an interrupt stopped, empty when nothing can.
int FinishRun(const std::vector<SFileProgress>& vecFiles, bool bInterrupted, CProgressView& view,
              double dNow, const SFailureContext& failure, bool bTemporaryService, bool bJson,
              std::ostream& err) {
  const bool bFailed = std::any_of(vecFiles.begin(), vecFiles.end(),
                                   [](const auto& file) { return file.phase != EPhase::kDone; });
  const int nStatus = bInterrupted ? kExitInterrupted : bFailed ? kExitFailed : kExitComplete;
  view.OnFinish(vecFiles, nStatus, dNow);
  for (const SFileProgress& file : vecFiles) {
    // JSON lines carry each failure already, with its words.
    if (file.phase != EPhase::kFailed || bJson) continue;
    err << kToolName << ": " << Shown(file.strName)
        << ": failed: " << FailureReport(file.strErrorCode, file.strErrorMessage, failure) << "\n";
  }
  if (bInterrupted) {
    if (failure.strResume.empty()) {
      err << kToolName
          << ": interrupted; the uploads stopped, and no later run can go on with them: this run "
             "kept no upload list"
          << (bTemporaryService ? " (the local service's folder was a temporary one: with "
                                  "--service-dir DIR a later run can resume)"
                                : "")
          << "\n";
    } else {
      err << kToolName << ": interrupted; the upload list was saved and the uploads stopped; go "
          << "on with: " << failure.strResume << "\n";
    }
  }
  return nStatus;
}

// |strArg| as a POSIX shell reads it back.
std::string ShellWord(const std::string& strArg) {
  const bool bPlain = !strArg.empty() && std::all_of(strArg.begin(), strArg.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./:=,+@%~").find(c) != std::string_view::npos;
  });
  if (bPlain && strArg.front() != '~') return strArg;
  std::string strQuoted = "'";
  for (const char c : strArg) strQuoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return strQuoted + "'";
}

// The command that goes on with this run's unfinished uploads; empty when no later run can (the
// embedded service's temporary folder goes at exit; a loaded model alone keeps no list).
std::string ResumeCommand(const SToolOptions& options, const CEmbeddedService* pService,
                          const std::optional<std::string>& strEnvConfig) {
  std::string strCommand = std::string(kToolName) + " ";
  if (pService) {
    if (!pService->IsKept()) return {};
    strCommand += "--service-dir " + Shown(ShellWord(options.strServiceDir)) + " ";
  } else if (!options.strConfig.empty()) {
    strCommand += "--config " + Shown(ShellWord(options.strConfig)) + " ";
  } else if (!strEnvConfig || strEnvConfig->empty()) {
    return {};
  }
  return strCommand + "--resume";
}

std::function<std::optional<std::string>(const std::string&)> CodeAsker(
    const SToolStreams& streams, std::ostream& err,
    const std::unique_ptr<Platform::CInterruptWatch>& pWatch) {
  if (streams.askCode) return streams.askCode;
  // An empty function tells the runner that nobody can answer. A demand beyond the code from
  // --code then fails the file at once, and a script does not hang on input.
  if (!Platform::IsTerminal(Platform::StandardStream::Input)) return {};
  // The watch is captured by reference because it does not exist yet: it is created later, once
  // the runner has a window. Both references must stay valid as long as the runner may ask.
  return [&err, &pWatch](const std::string& strPrompt) {
    err << strPrompt;
    err.flush();
    // The condition lets an interrupt end the wait for a line, which would otherwise hold the run
    // until the user typed something.
    return Platform::ReadInputLine([&pWatch] { return pWatch && pWatch->IsInterrupted(); });
  };
}

int RunParsed(const std::vector<std::string>& args, const SToolStreams& streams);

// Passes everything on to |target| at once (a prompt must show before its answer) and keeps the
// lines the tool wrote, to say them again as JSON.
class CKeepingBuffer final : public std::streambuf {
 public:
  explicit CKeepingBuffer(std::streambuf* pTarget) : m_pTarget(pTarget) {}
  const std::string& Kept() const { return m_strKept; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    m_strKept += traits_type::to_char_type(c);
    return m_pTarget->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char* pData, std::streamsize nCount) override {
    m_strKept.append(pData, static_cast<std::size_t>(nCount));
    return m_pTarget->sputn(pData, nCount);
  }
  int sync() override { return m_pTarget->pubsync(); }

 private:
  std::streambuf* m_pTarget;
  std::string m_strKept;
};

// Under --json what the tool said on the error stream comes again on the output as one JSON
// object per message, so that a script reads every outcome from one stream.
void WriteErrorsAsJson(const std::string& strErrors, int nStatus, std::ostream& out) {
  const std::string strPrefix = std::string(kToolName) + ": ";
  std::istringstream in(strErrors);
  for (std::string strLine; std::getline(in, strLine);) {
    if (!strLine.starts_with(strPrefix)) continue;
    Json::Value root;
    root["kind"] = "error";
    root["code"] = Json::Value(Json::nullValue);
    root["text"] = strLine.substr(strPrefix.size());
    root["explanation"] = Json::Value(Json::nullValue);
    root["exit_status"] = nStatus;
    WriteJsonLine(root, out);
  }
}

}  // namespace

int RunTarvexUpload(const std::vector<std::string>& args, const SToolStreams& streams) {
  if (std::find(args.begin(), args.end(), "--json") == args.end()) {
    return RunParsed(args, streams);
  }
  CKeepingBuffer buffer(streams.pErr->rdbuf());
  std::ostream err(&buffer);
  SToolStreams kept = streams;
  kept.pErr = &err;
  const int nStatus = RunParsed(args, kept);
  err.flush();
  WriteErrorsAsJson(buffer.Kept(), nStatus, *streams.pOut);
  return nStatus;
}

namespace {

// One run of the tool: what it builds (the host configuration, the embedded service, the
// loaded component, the view, the manager) lives here, in the order it must end in, and each
// step is a method. Every step returns -1 to go on, else the run's exit status.
class CToolRun {
 public:
  CToolRun(SToolOptions& options, const SToolStreams& streams)
      : m_options(options),
        m_streams(streams),
        m_out(*streams.pOut),
        m_err(*streams.pErr),
        m_config(Host::CHostConfig::Instance()),
        m_strEnvConfig(Platform::GetEnv("TARVEX_CONFIG")) {}

  int Run() {
    for (int (CToolRun::*pfnStep)() : {&CToolRun::_TakeFiles, &CToolRun::_Configure,
                                       &CToolRun::_LoadModule, &CToolRun::_MakeManager}) {
      if (const int nStatus = (this->*pfnStep)(); nStatus >= 0) return nStatus;
    }
    if (!m_spManager) return _RunModel();
    if (m_options.strSubcommand.empty() &&
        !CheckListFile(!m_options.bList && !m_options.bRemove && !_QueueRun(), m_err)) {
      m_spManager.Release();
      return kExitFailed;
    }
    // Signed in as the client signs in: the account's upload list is loaded.
    m_spManager->OnLoginStateChange(1);
    if (const int nStatus = _RefuseListOfAnother(); nStatus >= 0) {
      m_spManager.Release();
      return nStatus;
    }
    const int nStatus = m_options.strSubcommand.empty() ? _RunList() : _RunSubcommand();
    // Releasing the manager stops its model's tasks; both end before the local service does.
    m_spManager.Release();
    return nStatus;
  }

 private:
  bool _QueueRun() const { return m_options.bResume || m_options.bRetryFailed; }
  int _Usage(const std::string& strProblem) {
    m_err << kToolName << ": " << strProblem << "\n";
    return kExitUsage;
  }

  // The files of the command line, once each, by absolute path: the upload list keeps paths
  // that must name the file from any folder a later run is in.
  int _TakeFiles() {
    // The cap is this process's; a loaded component has a bucket of its own.
    if (m_options.bwLimit && !m_options.strModule.empty()) {
      return _Usage("--bwlimit caps the engine built into the tool, not one from --module");
    }
    std::set<Platform::WString> setSeen;
    bool bBadFile = false;
    for (const std::string& strPath : m_options.vecFiles) {
      const Platform::WString strAbsolute = Platform::AbsolutePath(PathOf(strPath));
      if (!setSeen.insert(strAbsolute).second) continue;  // one item per path
      const std::string strProblem = m_options.bRemove ? std::string() : CheckFile(strPath);
      if (!strProblem.empty()) {
        m_err << kToolName << ": " << ShownPath(strPath) << ": " << strProblem << "\n";
        bBadFile = true;
        continue;
      }
      SFileProgress file;
      file.strPath = Platform::Utf16ToPathBytes(strAbsolute);
      file.strShownPath = Platform::Utf16ToUtf8(PathOf(strPath));
      if (!m_options.bRemove) {
        file.strName = LastComponent(file.strShownPath);
        file.llSize = Platform::FileSize(PathOf(strPath));
      }
      m_vecFiles.push_back(std::move(file));
    }
    return bBadFile ? kExitUsage : -1;
  }

  // The host configuration: the one given, or the embedded service's.
  int _Configure() {
    const bool bEnvConfig = m_strEnvConfig && !m_strEnvConfig->empty();
    if ((!m_options.strConfig.empty() || bEnvConfig) && !m_options.vecCreateAlbums.empty()) {
      return _Usage(
          "--create-album makes an album of the embedded service, not of a configured "
          "one");
    }
    if (!m_options.strConfig.empty()) {
      if (!m_config.LoadFile(m_options.strConfig)) {
        return _Usage("cannot use the host configuration " + ShownPath(m_options.strConfig));
      }
    } else if (bEnvConfig) {
      if (!m_config.LoadFromEnvironment()) {
        return _Usage("cannot use the host configuration " + ShownPath(*m_strEnvConfig) +
                      " (TARVEX_CONFIG)");
      }
    } else if (const int nStatus = _StartService(); nStatus >= 0) {
      return nStatus;
    }
    if (!m_options.strLog.empty()) m_config.SetLog(true, m_options.strLog);
    if (m_options.bNoDigestPause) m_config.SetConfigValue("Setup", "DigestPause", 0);
    // What runs is the command's choice: no upload of the list starts by itself after a delay.
    m_config.SetConfigValue("Setup", "CheckAutoUpload", 0);
    m_config.SetConfigValue("Setup", "AutoRetry", static_cast<DWORD>(m_options.nRetries));
    DWORD dwSetting = 0;
    if (m_options.nParallel > 0 ||
        !m_config.GetSettingValue("Setup", "MaxUploadTaskNum", &dwSetting)) {
      const int nParallel = m_options.nParallel > 0 ? m_options.nParallel : kDefaultParallel;
      m_config.SetSettingValue("Setup", "MaxUploadTaskNum", static_cast<DWORD>(nParallel - 1));
    }
    m_failure.strWebAddress = AddressOfUrl(m_config.GetUrl("CGI_UPLOADINFO_REQUEST"));
    m_failure.strResume = ResumeCommand(m_options, m_pService.get(), m_strEnvConfig);
    return -1;
  }

  int _StartService() {
    if (m_options.strServiceDir.empty()) {
      if (!m_options.strSubcommand.empty()) {
        return _Usage("the videos of the local service live in its folder: pass --service-dir");
      }
      if (!m_options.vecCreateAlbums.empty()) {
        return _Usage("the albums of the local service live in its folder: pass --service-dir");
      }
      if (_QueueRun() || m_options.bList || m_options.bRemove) {
        return _Usage(
            "the upload list of the local service lives in its folder: pass --service-dir");
      }
    }
    m_pService = std::make_unique<CEmbeddedService>();
    if (!m_pService->Start(m_options.strServiceDir, m_options.reviewAfter, m_options.bAutoTitle,
                           m_err)) {
      return kExitFailed;
    }
    // The holder's run may end before this one: what belongs to the list stays with it.
    if (m_pService->IsGuest() && NeedsUploadList(m_options)) {
      m_err << kToolName << ": "
            << InUseMessage(ShownPath(m_options.strServiceDir), m_pService->HolderProcess())
            << "\n";
      return kExitFailed;
    }
    m_config.SetAppDataPath(m_pService->AppDataPath());
    if (!m_pService->CreateAlbums(m_options.vecCreateAlbums, m_options.bJson,
                                  static_cast<int>(m_options.dTimeout * 1000), m_out, m_err)) {
      return kExitFailed;
    }
    const bool bNothingElse = m_options.vecFiles.empty() && m_options.strSubcommand.empty() &&
                              !_QueueRun() && !m_options.bList;
    return bNothingElse ? kExitComplete : -1;
  }

  // A loaded component has its own host services: it learns the configuration from the
  // environment before its first use.
  int _LoadModule() {
    if (m_options.strModule.empty()) return -1;
    if (!m_pService && (!m_options.strLog.empty() || m_options.bNoDigestPause)) {
      return _Usage(
          "with --module and a host configuration, the log and the digest pause are set there");
    }
    // The embedded service's configuration, or the one given with the queue's settings added;
    // a login key from the environment stays there.
    std::optional<Json::Value> root =
        m_pService
            ? std::optional<Json::Value>(
                  m_pService->ModuleConfig(m_options.strLog, m_options.bNoDigestPause))
            : ReadConfigJson(m_options.strConfig.empty() ? *m_strEnvConfig : m_options.strConfig);
    const std::optional<Platform::WString>& strDir = m_runFolder.Make();
    const Platform::WString strPath =
        strDir ? Platform::JoinPath(*strDir, Platform::Utf8ToUtf16("host.json"))
               : Platform::WString();
    if (root) AddQueueSettings(*root, m_options.nParallel, m_options.nRetries);
    if (!root || !strDir ||
        !Platform::WritePrivateFile(strPath,
                                    Json::writeString(Json::StreamWriterBuilder(), *root)) ||
        !m_environment.Set("TARVEX_CONFIG", Platform::Utf16ToUtf8(strPath)) ||
        (m_pService && !m_environment.Set("TARVEX_SKEY", m_pService->LoginKey()))) {
      m_err << kToolName << ": cannot pass the configuration to the component\n";
      return kExitFailed;
    }
    std::string strWhy;
    if (!m_component.Load(PathOf(m_options.strModule), &strWhy)) {
      return _Usage(m_options.strModule + ": " + strWhy);
    }
    return -1;
  }

  // The view, the bandwidth cap and the manager (with its own model where the tool can reach
  // it: in-process only).
  int _MakeManager() {
    _MakeView();
    // The cap is this process's engine's: the manager's model shares it.
    if (m_options.bwLimit) m_bandwidth.emplace(*m_options.bwLimit);
    if (m_options.strModule.empty()) {
      CComObject<CUploadListManger>* pManager = nullptr;
      if (SUCCEEDED(CComObject<CUploadListManger>::CreateInstance(&pManager))) {
        m_spManager = static_cast<IUploadListManger*>(pManager);
        m_pManagerModel = pManager->GetModel();
        m_pManagerObject = pManager;
      }
      if (!m_spManager) {
        m_err << kToolName << ": cannot create the upload list manager\n";
        return kExitFailed;
      }
      return -1;
    }
    m_component.CreateInstance(CLSID_UploadListManger, IidOf<IUploadListManger>(),
                               reinterpret_cast<void**>(m_spManager.Receive()));
    const bool bNeedsList =
        _QueueRun() || m_options.bList || m_options.bRemove || !m_options.strSubcommand.empty();
    if (!m_spManager && bNeedsList) {
      return _Usage(m_options.strModule +
                    " serves no upload list manager: the upload list options need one");
    }
    return -1;
  }

  void _MakeView() {
    EViewKind kind = EViewKind::kPlain;
    // A terminal that says it cannot move the cursor gets the plain lines, as a pipe does.
    const bool bDumb = Platform::GetEnv("TERM").value_or("") == "dumb";
    if (m_options.bJson) {
      kind = EViewKind::kJson;
    } else if (m_streams.bOutIsTerminal && !bDumb &&
               (m_streams.columns || Platform::EnableTerminalSequences())) {
      kind = EViewKind::kTerminal;
    }
    SViewOptions viewOptions;
    viewOptions.columns =
        m_streams.columns ? m_streams.columns : [] { return Platform::TerminalColumns(); };
    viewOptions.dStatsSeconds = m_options.dStats;
    viewOptions.failure = m_failure;
    m_bJsonView = kind == EViewKind::kJson;
    m_pView = MakeProgressView(
        kind, m_out, kind == EViewKind::kTerminal ? viewOptions.columns() : 0, viewOptions);
  }

  void _Announce(std::size_t nFiles) {
    if (m_bJsonView) return;
    m_out << (_QueueRun() ? "Resuming " : "Uploading ") << nFiles
          << (nFiles == 1 ? " file" : " files");
    if (m_pService) {
      m_out << " to the local upload service (web 127.0.0.1:" << m_pService->HttpPort()
            << ", blocks 127.0.0.1:" << m_pService->BlockPort() << ")";
    }
    m_out << "\n";
    m_out.flush();
  }

  template <typename TSettings>
  void _FillSettings(TSettings& settings) {
    settings.strCode = m_options.strCode;
    settings.askCode = CodeAsker(m_streams, m_err, m_pWatch);
    if (m_pService) {
      settings.verdictOf = [this](const std::string& strVid) {
        return m_pService->VerdictOf(strVid);
      };
    }
    settings.isInterrupted = [this] { return m_pWatch && m_pWatch->IsInterrupted(); };
  }

  int _Finish(bool bInterrupted, double dNow) {
    return FinishRun(m_vecFiles, bInterrupted, *m_pView, dNow, m_failure,
                     m_pService && !m_pService->IsKept(), m_options.bJson, m_err);
  }

  // The library serves the upload model only: the tool runs the queue itself.
  int _RunModel() {
    m_failure.strResume.clear();  // no upload list: nothing to resume from
    CComPtr<IUploadModel> spModel;
    if (FAILED(m_component.CreateInstance(CLSID_UploadModel, IidOf<IUploadModel>(),
                                          reinterpret_cast<void**>(spModel.Receive())))) {
      m_err << kToolName << ": cannot create the upload model\n";
      return kExitFailed;
    }
    _Announce(m_vecFiles.size());
    int nStatus = kExitComplete;
    {
      CUploadRunner::SSettings settings;
      settings.nMaxRunning = m_options.nParallel > 0 ? m_options.nParallel : kDefaultParallel;
      _FillSettings(settings);
      CUploadRunner runner(spModel, m_pView.get(), std::move(settings));
      if (m_streams.bWatchInterrupt) {
        m_pWatch = std::make_unique<Platform::CInterruptWatch>(runner.Window());
      }
      const bool bInterrupted = !runner.Run(m_vecFiles);
      nStatus = _Finish(bInterrupted, runner.Now());
    }
    // The model (and its tasks' threads) ends before the local service does.
    spModel.Release();
    return nStatus;
  }

  // Another process holds the signed-in account's list: this run neither loaded it nor may
  // save it.
  int _RefuseListOfAnother() {
    if (!NeedsUploadList(m_options)) return -1;
    const std::optional<std::uint32_t> holder = OtherListHolder(m_pManagerObject);
    if (!holder) return -1;
    const std::string strDir = m_options.strServiceDir.empty()
                                   ? Platform::EscapeControls(m_config.GetAppDataPath())
                                   : ShownPath(m_options.strServiceDir);
    m_err << kToolName << ": " << InUseMessage(strDir, *holder) << "\n";
    return kExitFailed;
  }

  int _RunSubcommand() {
    m_options.sub.video.strWebAddress = m_options.sub.album.strWebAddress =
        m_options.sub.serve.strWebAddress = m_failure.strWebAddress;
    m_options.sub.serve.bOwnEngine = m_options.strModule.empty();
    m_spManager->OnGetWebKey();
    return FindSubcommand(m_options.strSubcommand)
        ->pfnRun(m_options.sub, m_spManager, m_out, m_err);
  }

  // The commands on the account's upload list: show it, take files out, or run it.
  int _RunList() {
    CManagerRunner::SSettings settings;
    _FillSettings(settings);
    CManagerRunner runner(m_spManager, m_pManagerModel, m_pView.get(), std::move(settings));
    if (m_options.bList) {
      PrintQueue(runner.Queue(), m_options.bJson, m_failure, m_out);
      return kExitComplete;
    }
    if (m_options.bRemove) return _Remove(runner);
    m_spManager->OnGetWebKey();
    if (m_streams.bWatchInterrupt) {
      m_pWatch = std::make_unique<Platform::CInterruptWatch>(runner.Window());
    }
    const CManagerRunner::ERunKind runKind =
        m_options.bResume        ? CManagerRunner::ERunKind::kUnfinished
        : m_options.bRetryFailed ? CManagerRunner::ERunKind::kRetryFailed
                                 : CManagerRunner::ERunKind::kFiles;
    if (runKind == CManagerRunner::ERunKind::kFiles) {
      _Announce(m_vecFiles.size());
    } else if (!_AnnounceQueued(runner, runKind)) {
      return kExitComplete;
    }
    const bool bInterrupted = !runner.Run(runKind, m_vecFiles);
    const int nStatus = _Finish(bInterrupted, runner.Now());
    if (!runner.ListSaved()) m_err << kToolName << ": cannot save the upload list\n";
    return nStatus;
  }

  // Says how many items of the list the run takes; false when it takes none.
  bool _AnnounceQueued(CManagerRunner& runner, CManagerRunner::ERunKind runKind) {
    std::size_t nCount = 0;
    for (const SQueueEntry& entry : runner.Queue()) {
      const bool bTake = runKind == CManagerRunner::ERunKind::kUnfinished
                             ? IsUnfinishedStatus(entry.nStatus)
                             : entry.nStatus == UPLOAD_ITEM_FAILED;
      nCount += bTake ? 1 : 0;
    }
    if (nCount > 0) {
      _Announce(nCount);
    } else if (m_options.bJson) {
      Json::Value root;
      root["command"] = m_options.bResume ? "resume" : "retry-failed";
      root["result"] = "nothing to do";
      root["files"] = Json::Value(Json::arrayValue);
      WriteJsonLine(root, m_out);
    } else {
      m_out << (m_options.bResume ? "Nothing to resume: no unfinished upload in the list.\n"
                                  : "Nothing to retry: no failed upload in the list.\n");
      m_out.flush();
    }
    return nCount > 0;
  }

  int _Remove(CManagerRunner& runner) {
    int nStatus = kExitComplete;
    Json::Value removed(Json::arrayValue);
    for (const SFileProgress& file : m_vecFiles) {
      CComPtr<IUploadList> spItem = runner.ItemOf(file.strPath);
      if (!spItem) {
        m_err << kToolName << ": " << Platform::EscapeControls(file.strShownPath)
              << ": not in the upload list\n";
        nStatus = kExitFailed;
        continue;
      }
      m_spManager->RemoveUploadFile(spItem);
      if (m_options.bJson) {
        removed.append(file.strShownPath);
      } else {
        m_out << "Removed " << Platform::EscapeControls(file.strShownPath) << "\n";
      }
    }
    if (m_options.bJson) {
      Json::Value root;
      root["command"] = "remove";
      root["files"] = removed;
      WriteJsonLine(root, m_out);
    }
    if (FAILED(m_spManager->SaveUploadFileList())) {
      m_err << kToolName << ": cannot save the upload list\n";
      nStatus = kExitFailed;
    }
    return nStatus;
  }

  SToolOptions& m_options;
  const SToolStreams& m_streams;
  std::ostream& m_out;
  std::ostream& m_err;
  std::vector<SFileProgress> m_vecFiles;
  // What follows ends in the reverse order: the manager first, the local service last.
  Platform::CSocketsScope m_sockets;
  Host::CHostConfig& m_config;
  const std::optional<std::string> m_strEnvConfig;
  std::unique_ptr<CEmbeddedService> m_pService;
  SFailureContext m_failure;
  CEnvironmentOverride m_environment;
  CRunFolder m_runFolder;
  // The component as a client of the binary uses it: class objects from DllGetClassObject,
  // unloaded at the end only once DllCanUnloadNow allows it.
  Platform::CComServerLibrary m_component;
  std::unique_ptr<CProgressView> m_pView;
  bool m_bJsonView = false;
  std::unique_ptr<Platform::CInterruptWatch> m_pWatch;
  std::optional<CBandwidthLimitScope> m_bandwidth;
  CComPtr<IUploadListManger> m_spManager;
  IUploadModel* m_pManagerModel = nullptr;
  const CUploadListManger* m_pManagerObject = nullptr;
};

int RunParsed(const std::vector<std::string>& args, const SToolStreams& streams) {
  SToolOptions options;
  if (const int nStatus = ParseOptions(args, options, *streams.pOut, *streams.pErr); nStatus >= 0) {
    return nStatus;
  }
  CToolRun run(options, streams);
  return run.Run();
}

}  // namespace

}  // namespace TarvexTool
