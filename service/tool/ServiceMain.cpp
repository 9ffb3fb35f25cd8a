// tarvex-service: runs the local upload service alone until interrupted.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Random.h"
#include "platform/Socket.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "service/LocalService.h"

namespace {

// Set by the signal handler and polled by the wait loop in Run. volatile sig_atomic_t is a type a
// handler may portably write while the main thread reads it.
volatile std::sig_atomic_t g_bStop = 0;

// Does no more than set the flag, because stopping the service and deleting a folder tree are not
// things a signal handler may do. Run does both once its loop sees the flag.
void OnSignal(int) { g_bStop = 1; }

// Gives account |nUin| an album of each of |titles| it lacks and prints each album's id; false
// at the first that cannot be made.
bool EnsureAlbums(TarvexService::CLocalService& service, std::uint32_t nUin,
                  const std::vector<std::string>& titles) {
  for (const std::string& title : titles) {
    const std::string cid = service.EnsureAlbum(std::to_string(nUin), title);
    if (cid.empty()) {
      std::fprintf(stderr, "tarvex-service: cannot create the album \"%s\"\n",
                   Platform::EscapeControls(title).c_str());
      return false;
    }
    std::printf("tarvex-service: album %s \"%s\"\n", cid.c_str(),
                Platform::EscapeControls(title).c_str());
  }
  return true;
}

int Run(int argc, char** argv) {
  CLI::App app{
      "Local upload service: the upload-info, verification and video interfaces and the block "
      "upload server on 127.0.0.1. The login key comes from TARVEX_SKEY; without it any key whose "
      "request token matches is accepted."};
  // Options are "--name" everywhere: on Windows a path such as "/data" is a folder.
  app.allow_windows_style_options(false);
  std::uint16_t nHttpPort = 0, nBlockPort = 0;
  std::uint32_t nUin = 10001;
  std::string strDataDir, strConfig, strVerifyCode;
  bool bWriteKey = false, bQuiet = false, bBenchNoDigest = false, bAutoTitle = false;
  double dReviewAfter = 10;
  int nWindow = 8;
  std::string strAddress = "127.0.0.1";
  std::vector<std::string> vecAlbums;
  app.add_option("--http-port", nHttpPort, "port of the web interfaces (0: any free port)");
  app.add_option("--block-port", nBlockPort, "port of the block server (0: any free port)");
  app.add_option("--data-dir", strDataDir,
                 "folder for uploads, kept so that a later run resumes them (default: a new "
                 "temporary folder, removed at exit)");
  app.add_option("--uin", nUin, "account number the cookies must carry (0: any)");
  app.add_option("--write-config", strConfig, "write the client's host configuration here");
  app.add_flag("--write-login-key", bWriteKey,
               "put the login key into that configuration (a new random key when TARVEX_SKEY "
               "is not set)");
  app.add_option("--verify-code", strVerifyCode, "demand this verification code");
  app.add_option("--review-after", dReviewAfter,
                 "seconds from an upload's completion to the end of its review (default 10)")
      ->check(CLI::Range(0.0, 86400.0 * 365));
  app.add_flag("--auto-title", bAutoTitle,
               "title each completed upload by its file name (otherwise titles stay empty)");
  app.add_option("--create-album", vecAlbums,
                 "give the account an album of this title unless it has one (repeatable; needs "
                 "--uin other than 0); its id is printed")
      ->type_name("TITLE")
      ->allow_extra_args(false);
  app.add_option("--window", nWindow,
                 "blocks a client may send ahead of their replies, declared in upload info "
                 "(default 8; 0 declares nothing: one block, then its reply)")
      ->check(CLI::Range(0, 64));
  app.add_option("--address", strAddress,
                 "IPv4 address to listen on and to point clients at (default 127.0.0.1); for "
                 "benchmarks over an emulated link only, never on a network that others reach");
  app.add_flag("--quiet", bQuiet, "print no line per request");
  app.add_flag("--bench-no-digest", bBenchNoDigest,
               "benchmarks only: store blocks without digesting them; assembled files count as "
               "complete without being checked");
  app.set_version_flag("--version", std::string("tarvex-service ") + TVX_VERSION,
                       "print the version and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::printf("%s\n", app.version().c_str());
    return 0;
  } catch (const CLI::ParseError& e) {
    // A usage error is 2, as for tarvex-upload, whatever CLI11 numbers it.
    std::fprintf(stderr, "tarvex-service: %s\nRun with --help for the options.\n", e.what());
    return 2;
  }
  if (!vecAlbums.empty() && nUin == 0) {
    std::fprintf(stderr, "tarvex-service: --create-album needs an account: --uin other than 0\n");
    return 2;
  }

  Platform::CSocketsScope sockets;
  TarvexService::CLocalService::SOptions options;
  options.nHttpPort = nHttpPort;
  options.nBlockPort = nBlockPort;
  options.uUin = nUin;
  if (auto key = Platform::GetEnv("TARVEX_SKEY"); key && !key->empty()) {
    options.strLoginKey = *key;
  } else if (bWriteKey) {
    options.strLoginKey = Platform::RandomHex(32);
  }
  options.bDemandVerifyCode = !strVerifyCode.empty();
  options.strVerifyCode = strVerifyCode;
  options.bBenchNoDigest = bBenchNoDigest;
  options.nWindow = nWindow;
  options.strAddress = strAddress;
  options.llReviewAfterMs = static_cast<std::int64_t>(dReviewAfter * 1000);
  options.bAutoTitle = bAutoTitle;
  if (!bQuiet) {
    options.fnLog = [](const std::string& line) {
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    };
  }
  std::optional<Platform::WString> tempDir;
  if (strDataDir.empty()) {
    tempDir = Platform::MakeTempDirectory(Platform::Utf8ToUtf16("tarvex-service-"));
    if (!tempDir) {
      std::fprintf(stderr, "tarvex-service: cannot make a temporary data folder\n");
      return 1;
    }
    options.strDataDir = *tempDir;
  } else {
    options.strDataDir = Platform::Utf8ToUtf16(strDataDir);
  }

  int nExit = 0;
  {
    TarvexService::CLocalService service(options);
    if (!service.Start()) {
      std::fprintf(stderr, "tarvex-service: cannot start (data folder or ports)\n");
      nExit = 1;
    } else if (!strConfig.empty() &&
               !service.WriteClientConfig(Platform::Utf8ToUtf16(strConfig), bWriteKey)) {
      std::fprintf(stderr, "tarvex-service: cannot write %s\n", strConfig.c_str());
      nExit = 1;
    }
    if (nExit == 0 && !EnsureAlbums(service, nUin, vecAlbums)) nExit = 1;
    if (nExit == 0) {
      std::printf("tarvex-service: web http://%s:%u, blocks %s:%u%s\n", strAddress.c_str(),
                  static_cast<unsigned>(service.HttpPort()), strAddress.c_str(),
                  static_cast<unsigned>(service.BlockPort()),
                  bBenchNoDigest ? " (bench mode: files are not checked)" : "");
      std::fflush(stdout);
      std::signal(SIGINT, OnSignal);
      std::signal(SIGTERM, OnSignal);
      while (!g_bStop) Platform::SleepMs(100);
    }
    service.Stop();
  }
  if (tempDir) Platform::RemoveDirectoryTree(*tempDir);
  return nExit;
}

}  // namespace

int main(int argc, char** argv) {
  // Setup can throw (the option parser, std::random_device): report it instead of aborting.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvex-service: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "tarvex-service: unexpected failure\n");
  }
  return 1;
}
