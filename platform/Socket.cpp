// The part of CSocket both backends share: address text and what is built on Send and Connect.
#include <algorithm>
#include <cstdio>

#include "platform/Socket.h"

namespace Platform {

std::optional<std::uint32_t> ParseIPv4(std::string_view text) {
  std::uint32_t address = 0;
  std::size_t pos = 0;
  for (int nPart = 0; nPart < 4; ++nPart) {
    if (nPart > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const std::size_t start = pos;
    unsigned value = 0;
    // Stopping after three digits keeps |value| at 999 or less; a fourth digit then fails the dot
    // or end check.
    while (pos < text.size() && pos - start < 3 && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    // A leading zero would read as octal to inet_addr; refuse it rather than guess.
    const std::size_t nDigits = pos - start;
    if (nDigits == 0 || value > 255 || (nDigits > 1 && text[start] == '0')) return std::nullopt;
    address = (address << 8) | value;
  }
  // Refuses text left after the fourth part, as in "1.2.3.4.5".
  if (pos != text.size()) return std::nullopt;
  return address;
}

std::string FormatIPv4(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFFu, (address >> 16) & 0xFFu,
                (address >> 8) & 0xFFu, address & 0xFFu);
  return text;
}

bool CSocket::_SetLastError(SocketError error) {
  const bool bOk = error == SocketError::None;
  // Only an error asks for the state to be created; a success with no state has nothing to clear.
  if (SocketError* pError = _LastErrorSlot(!bOk)) *pError = error;
  return bOk;
}

bool CSocket::Connect(std::string_view address, std::uint16_t nPort, int nTimeoutMs) {
  const std::optional<std::uint32_t> parsed = ParseIPv4(address);
  if (!parsed) return _SetLastError(SocketError::Other);
  return Connect(*parsed, nPort, nTimeoutMs);
}

bool CSocket::SendAll(const void* pData, std::size_t nBytes) {
  const auto* p = static_cast<const char*>(pData);
  // Send counts in int, so larger buffers go out in pieces of at most 1 GiB.
  constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
  while (nBytes > 0) {
    const int n = Send(p, static_cast<int>(std::min(nBytes, kMaxChunk)));
    if (n < 0) return false;
    // Without progress the loop would never end, so 0 bytes sent counts as a failure.
    if (n == 0) return _SetLastError(SocketError::Other);
    p += n;
    nBytes -= static_cast<std::size_t>(n);
  }
  // Reached without any Send for 0 bytes, which also clears an earlier error.
  return _SetLastError(SocketError::None);
}

}  // namespace Platform
