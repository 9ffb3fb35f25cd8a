/*
 * Takes each digit as the remainder by 16 of a fresh std::random_device draw, so all sixteen are
 * equally likely.
 */
#include "platform/Random.h"

#include <random>

namespace Platform {

std::string RandomHex(std::size_t nDigits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device device;
  std::string strText;
  strText.reserve(nDigits);
  for (std::size_t i = 0; i < nDigits; ++i) strText += kDigits[device() % 16];
  return strText;
}

}  // namespace Platform
