#include "platform/Desktop.h"

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <vector>

extern char** environ;

namespace Platform {

namespace {
constexpr int kOpenerWaitMs = 5000;
constexpr int kPollMs = 20;
}  // namespace

bool OpenInDesktop(const std::string& strUrl) {
  std::string strProgram = "xdg-open";
  std::string strArgument = strUrl;
  std::vector<char*> argv = {strProgram.data(), strArgument.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, strProgram.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return false;
  }
  // xdg-open hands the address on and ends; an opener that stays is left to run.
  for (int nWaitedMs = 0; nWaitedMs < kOpenerWaitMs; nWaitedMs += kPollMs) {
    int nStatus = 0;
    const pid_t done = waitpid(pid, &nStatus, WNOHANG);
    if (done == pid) return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    if (done < 0) return false;
    const timespec pause{0, kPollMs * 1000000L};
    nanosleep(&pause, nullptr);
  }
  return true;
}

}  // namespace Platform
