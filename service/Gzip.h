// gzip encoding of reply bodies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace TarvexService {

// |bytes| as one gzip member; nothing when zlib fails.
std::optional<std::string> GzipEncode(std::string_view bytes);

// Whether an Accept-Encoding value accepts gzip ("gzip" among its codings, without "q=0").
bool AcceptsGzip(std::string_view acceptEncoding);

}  // namespace TarvexService
