/*
 * Compresses a reply body in memory with zlib and decides from an Accept-Encoding value whether
 * the client takes gzip. The two functions share no state; a caller can ask AcceptsGzip first and
 * then call GzipEncode.
 */
#include "service/Gzip.h"

#include <zlib.h>

#include "service/HttpMessage.h"

namespace TarvexService {

std::optional<std::string> GzipEncode(std::string_view bytes) {
  z_stream stream{};
  // 15 + 16: a gzip header and trailer around the deflate data.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return std::nullopt;
  }
  // deflateBound gives the worst-case size for this stream, so a single deflate call with Z_FINISH
  // can complete.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32, '\0');
  // zlib takes a non-const input pointer but does not write through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  // avail_out is the space left over, so the difference is the compressed length.
  const std::size_t produced = out.size() - stream.avail_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  out.resize(produced);
  return out;
}

bool AcceptsGzip(std::string_view acceptEncoding) {
  std::size_t start = 0;
  // With "<=" an empty value still gets one pass; after the last part start is size + 1, which
  // ends the loop.
  while (start <= acceptEncoding.size()) {
    std::size_t end = acceptEncoding.find(',', start);
    if (end == std::string_view::npos) end = acceptEncoding.size();
    std::string_view part = acceptEncoding.substr(start, end - start);
    const std::size_t semicolon = part.find(';');
    std::string_view coding = part.substr(0, semicolon);
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) {
      coding.remove_prefix(1);
    }
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
      coding.remove_suffix(1);
    if (EqualsIgnoreCase(coding, "gzip")) {
      if (semicolon == std::string_view::npos) return true;
      std::string params(part.substr(semicolon + 1));
      // Blanks go first so that "; q=0" matches as well. For "q=0.5" the search from index 2 finds
      // the "5", so gzip is accepted.
      std::erase(params, ' ');
      // "q=0", "q=0.0", "q=0.000" refuse it.
      if (params.rfind("q=0", 0) == 0 && params.find_first_not_of("0.", 2) == std::string::npos) {
        return false;
      }
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace TarvexService
