// The service's ids as the client and the requests write a list of them: joined by "|".
#pragma once

#include <cstddef>
#include <vector>

#include "platform/ComTypes.h"

// "a|b" as its ids, in order, so that each is encoded on its own and the bars stay bars. An
// empty text, and the text between two adjacent bars, are empty ids.
inline std::vector<Platform::WString> SplitIdList(Platform::WStringView text) {
  std::vector<Platform::WString> ids;
  std::size_t nStart = 0;
  for (;;) {
    const std::size_t nBar = text.find(u'|', nStart);
    ids.emplace_back(
        text.substr(nStart, nBar == Platform::WStringView::npos ? text.npos : nBar - nStart));
    if (nBar == Platform::WStringView::npos) break;
    nStart = nBar + 1;
  }
  return ids;
}
