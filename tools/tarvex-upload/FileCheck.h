// What the tool takes as a file to upload, for its FILE arguments and for a path typed into the
// upload page alike.
#pragma once

#include <string>

namespace TarvexTool {

// Why the file at |strPath| (any bytes) cannot be uploaded, in words that follow its name
// ("is a folder, not a regular file"); empty when it can. A file the engine could not finish
// (missing, not a regular file, empty, unreadable) is refused up front: the engine would
// otherwise wait in the digest phase for a digest that never comes.
std::string CheckFile(const std::string& strPath);

}  // namespace TarvexTool
