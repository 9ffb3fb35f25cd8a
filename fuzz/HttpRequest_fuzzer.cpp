// The HTTP request parser as a browser-facing server meets it: any bytes, in any split.
//
// A parse must never read past the buffer or report more consumed than given; a request parsed
// whole must agree with its head parsed alone; a head refused must refuse the whole request
// with the same status; and feeding the bytes in two pieces must reach the same result once the
// second piece is there.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "service/HttpMessage.h"

namespace {

using FuzzCheck::Check;
using TarvexService::CHttpRequest;
using TarvexService::EParse;
using TarvexService::HttpLimits;
using TarvexService::ParseHttpHead;
using TarvexService::ParseHttpRequest;
using TarvexService::ParseResult;

bool SameHead(const CHttpRequest& a, const CHttpRequest& b) {
  return a.method == b.method && a.target == b.target && a.path == b.path && a.query == b.query &&
         a.minorVersion == b.minorVersion && a.headers == b.headers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  const std::string_view bytes(reinterpret_cast<const char*>(pData), nSize);
  // Small limits so that both the header and the body limit are within reach.
  HttpLimits limits;
  limits.maxHeaderBytes = 512;
  limits.maxBodyBytes = 256;

  CHttpRequest whole;
  const ParseResult full = ParseHttpRequest(bytes, limits, whole);
  CHttpRequest head;
  const ParseResult headOnly = ParseHttpHead(bytes, limits, head);

  if (full.state == EParse::Done) {
    Check(full.consumed <= bytes.size(), "consumed within the buffer");
    Check(headOnly.state == EParse::Done, "a whole request has a whole head");
    Check(SameHead(whole, head), "head alone agrees with the whole request");
    Check(head.body.empty(), "a head carries no body");
    Check(headOnly.consumed + whole.body.size() == full.consumed, "head and body add up");
    Check(whole.path.size() <= whole.target.size(), "path within the target");
    Check(!whole.path.empty() && whole.path.front() == '/', "path starts with /");
    for (const auto& [name, value] : whole.headers) {
      Check(value.find('\r') == std::string::npos && value.find('\n') == std::string::npos,
            "no line break in a header value");
      Check(name.find(':') == std::string::npos, "no colon in a header name");
    }
  }
  if (headOnly.state == EParse::Error) {
    Check(full.state == EParse::Error && full.errorStatus == headOnly.errorStatus,
          "a refused head refuses the request the same way");
  }
  if (full.state == EParse::Error) {
    const int s = full.errorStatus;
    Check(s == 400 || s == 413 || s == 431 || s == 501 || s == 505, "a known refusal");
  }

  // The same bytes arriving in two pieces: the first piece alone is never Done with more than
  // it holds, and once all bytes are there the result is the same.
  if (nSize > 1) {
    const std::size_t nSplit = pData[0] % nSize;
    CHttpRequest partial;
    const ParseResult first = ParseHttpRequest(bytes.substr(0, nSplit), limits, partial);
    if (first.state == EParse::Done) {
      Check(first.consumed <= nSplit, "a partial parse stays in its piece");
      Check(full.state == EParse::Done && full.consumed == first.consumed,
            "more bytes do not change a finished request");
    }
  }
  return 0;
}
