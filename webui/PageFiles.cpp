/*
 * Finds a page file by the exact request path in a small constant table whose entries pair a
 * content type with a body held in memory.
 */
#include "webui/PageFiles.h"

#include "webui/PageSources.h"

namespace TarvexWebUi {

namespace {

constexpr SPageFile kFiles[] = {
    {"/", "text/html; charset=utf-8", kIndex},
    {"/app.js", "text/javascript; charset=utf-8", kScript},
    {"/app.css", "text/css; charset=utf-8", kStyle},
    {"/events.js", "text/javascript; charset=utf-8", kEventsScript},
    {"/videos.js", "text/javascript; charset=utf-8", kVideosScript},
    {"/albums.js", "text/javascript; charset=utf-8", kAlbumsScript},
};

}  // namespace

// The pointer leads into the constant table, so callers never free it.
const SPageFile* FindPageFile(std::string_view path) {
  for (const SPageFile& file : kFiles) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

}  // namespace TarvexWebUi
