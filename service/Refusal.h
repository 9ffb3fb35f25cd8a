// Why a request of the web interfaces was refused, as the steps that check it pass it on.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "service/LocalService.h"

namespace TarvexService {

// The reply's "em" and "msg".
struct SRefusal {
  int em = 0;
  std::string msg;
};

// A step's value, or why the request was refused.
template <class T>
using OrRefusal = std::variant<T, SRefusal>;

inline SRefusal BadField(std::string_view name) {
  return SRefusal{kInfoErrBadField, "bad field " + std::string(name)};
}

}  // namespace TarvexService
