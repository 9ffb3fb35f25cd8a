// What the fuzz targets share for stating a property: a failed check aborts, which libFuzzer
// reports as a crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace FuzzCheck {

inline void Check(bool bCondition, const char* pszWhat = "property") {
  if (!bCondition) {
    std::fprintf(stderr, "check failed: %s\n", pszWhat);
    std::abort();
  }
}

// One completion a request reported to its callback.
struct SCompletion {
  int bSuccess;
  int nErrorType;
  int nErrorCode;
  bool operator==(const SCompletion&) const = default;
};

}  // namespace FuzzCheck
