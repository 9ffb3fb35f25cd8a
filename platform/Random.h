// Unguessable tokens (login keys, verification keys).
#pragma once

#include <cstddef>
#include <string>

namespace Platform {

// |nDigits| lowercase hex digits from the system's entropy source. Throws what
// std::random_device throws when there is none.
std::string RandomHex(std::size_t nDigits);

}  // namespace Platform
