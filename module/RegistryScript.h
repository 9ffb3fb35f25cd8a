// The module's registry script: the small language of ATL's registrar (a root key, nested keys
// with NoRemove/ForceRemove, default and named string or number values), with %NAME%
// replacements. Parsing is portable; applying it to the registry is Windows only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SRegValue {
  std::string strName;  // empty for the key's default value
  bool bNumber = false;
  std::string strText;  // when !bNumber
  std::uint32_t dwNumber = 0;
};

struct SRegKey {
  std::string strName;
  bool bNoRemove = false;     // unregistering leaves the key itself
  bool bForceRemove = false;  // registering deletes what was there first
  std::vector<SRegValue> values;
  std::vector<SRegKey> children;
};

struct SRegScript {
  std::string strRoot;  // "HKCR", "HKCU" or "HKLM" (long names are folded to these)
  std::vector<SRegKey> keys;
};

// Parses |script| after replacing each %NAME% by |replacements|' value ("%%" is one "%").
// On failure returns nothing and says why in |pError|: an unknown replacement, a token out of
// place, an unterminated quote or block, or a root key other than the three above.
std::optional<std::vector<SRegScript>> ParseRegistryScript(
    std::string_view script, const std::map<std::string, std::string>& replacements,
    std::string* pError);

#if defined(_WIN32)
#include "platform/ComTypes.h"

// Writes (|bRegister|) or removes the keys of |scripts| under their root keys. Removal leaves
// NoRemove keys and keys that still hold subkeys the script does not name; a key or value that
// is already gone is not an error.
HRESULT ApplyRegistryScript(const std::vector<SRegScript>& scripts, bool bRegister);
#endif
