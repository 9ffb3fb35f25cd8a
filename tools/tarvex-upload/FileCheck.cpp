/*
 * Tests a path in three steps, its kind, its size and whether it opens for reading, and returns
 * the words for the first that fails. The result describes the file at the moment of the call
 * only.
 */
#include "tools/tarvex-upload/FileCheck.h"

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace TarvexTool {

std::string CheckFile(const std::string& strPath) {
  const Platform::WString strWide = Platform::PathBytesToUtf16(strPath);
  // Only a regular file leaves the switch; each other kind returns its own words.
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
  // Opening is the real test of read permission; nothing is read from the file.
  if (!file.Open(strWide, Platform::FileMode::Read)) return "cannot be read";
  return {};
}

}  // namespace TarvexTool
