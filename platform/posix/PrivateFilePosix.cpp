#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/PrivateFile.h"
#include "platform/posix/PathPosix.h"

namespace Platform {

bool WritePrivateFile(WStringView path, std::string_view content) {
  const std::string native = Posix::ToNativePath(path);
  const std::string temp = Posix::ToNativePath(PrivateFileTempPath(path));
  // A stale temporary (of a killed writer whose ids came back) might carry a wider mode or be a
  // link.
  ::unlink(temp.c_str());
  int fd = -1;
  do {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  bool bOk = ::fchmod(fd, 0600) == 0;  // the umask may only narrow it, but be explicit
  std::size_t written = 0;
  while (bOk && written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) bOk = false;
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  bOk = bOk && ::fsync(fd) == 0;
  bOk = ::close(fd) == 0 && bOk;
  if (bOk) bOk = std::rename(temp.c_str(), native.c_str()) == 0;
  if (!bOk) ::unlink(temp.c_str());
  return bOk;
}

bool CreatePrivateDirectories(WStringView path) {
  const std::string native = Posix::ToNativePath(path);
  if (native.empty()) return false;
  for (std::size_t pos = native.find('/', 1);; pos = native.find('/', pos + 1)) {
    const std::string part = native.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (pos == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Only the folder itself: the parents it already had are not ours to change.
  if ((st.st_mode & 077) != 0) {
    [[maybe_unused]] const int nChmod = ::chmod(native.c_str(), st.st_mode & 0700);
  }
  return true;
}

}  // namespace Platform
