// SHA-1 message digest (FIPS 180-4): the second file digest sent to the service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace TarvexUpload {

// An incremental SHA-1 context. Not thread-safe; one context per computation. Cheap to copy.
// Uses the processor's SHA instructions where present (chosen once per process).
class CSha1 {
 public:
  static constexpr std::size_t kDigestSize = 20;

  // A context ready for Update (as after Init).
  CSha1() { Init(); }

  // Starts a new computation, discarding any previous input.
  void Init();

  // Appends nLength bytes at pData (read only during the call; null allowed when nLength is 0).
  // Any length, in any number of calls.
  void Update(const void* pData, std::size_t nLength);

  // Writes the kDigestSize-byte digest to pDigest, then wipes the context and starts it afresh
  // (as Init).
  void Final(std::uint8_t pDigest[kDigestSize]);

  // Final, as lowercase hex text: two digits per byte in digest byte order (40 characters).
  std::string HexDigest();

  // One-shot: the lowercase hex digest of nLength bytes at pData.
  static std::string HexOf(const void* pData, std::size_t nLength);

 private:
  std::uint32_t m_state[5];
  std::uint64_t m_nTotalBytes;
  std::uint8_t m_buffer[64];
  std::size_t m_nBuffered;
};

}  // namespace TarvexUpload
