// The page's files, compiled into the binary so that nothing beside it is read at run time.
#pragma once

#include <string_view>

namespace TarvexWebUi {

struct SPageFile {
  std::string_view path;
  std::string_view contentType;
  std::string_view body;
};

// The file served at |path|; null when there is none.
const SPageFile* FindPageFile(std::string_view path);

}  // namespace TarvexWebUi
