// The relay's message numbers and how a notice of a worker thread travels in the two message
// words to the owner thread.
//
// Task ids, event ids, both event parameters, error types and codes travel at full 32-bit width:
// the first word carries the task id in its low 32 bits and the event id or error type in its
// high 32 bits, the second word param1 (low) and param2 (high), or the error code. Both words are
// 64 bits wide on every platform the component is built for.
//
// The relay messages are named by their documented numbers (WM_UPLOAD_...), which lie above
// 0xFFFF. Windows refuses such numbers for posted messages, so what is posted is the number's low
// 16 bits (0xB5A3 to 0xB5A5), which fall in the application range 0x8000 to 0xBFFF and stay
// distinct; the same number is posted on every platform.
#pragma once

#include <cstdint>

#include "platform/ComTypes.h"

static_assert(sizeof(WPARAM) >= 8 && sizeof(LPARAM) >= 8,
              "the relay packs two 32-bit values into each message word");

inline constexpr UINT WM_UPLOAD_NEED_INFO = 0x1B5A3;  // 112035
inline constexpr UINT WM_UPLOAD_EVENT = 0x1B5A4;      // 112036
inline constexpr UINT WM_UPLOAD_ERROR = 0x1B5A5;      // 112037

namespace UploadRelay {

// The number actually posted and dispatched for a relay message.
constexpr UINT PostedMessage(UINT uRelayMessage) { return uRelayMessage & 0xFFFFu; }
static_assert(PostedMessage(WM_UPLOAD_NEED_INFO) >= 0x8000 &&
              PostedMessage(WM_UPLOAD_ERROR) <= 0xBFFF);

constexpr WPARAM PackPair(int nLow, int nHigh) {
  return static_cast<WPARAM>(static_cast<std::uint32_t>(nLow)) |
         (static_cast<WPARAM>(static_cast<std::uint32_t>(nHigh)) << 32);
}
constexpr LPARAM PackPairL(int nLow, int nHigh) {
  return static_cast<LPARAM>(PackPair(nLow, nHigh));
}
constexpr int LowOf(std::uint64_t word) {
  return static_cast<int>(static_cast<std::uint32_t>(word & 0xFFFFFFFFu));
}
constexpr int HighOf(std::uint64_t word) {
  return static_cast<int>(static_cast<std::uint32_t>(word >> 32));
}

struct SEventNotice {
  int nTaskId = 0;
  int nEventId = 0;
  int nParam1 = 0;
  int nParam2 = 0;
};
struct SErrorNotice {
  int nTaskId = 0;
  int nErrorType = 0;
  int nErrorCode = 0;
};

constexpr WPARAM EventWParam(const SEventNotice& n) { return PackPair(n.nTaskId, n.nEventId); }
constexpr LPARAM EventLParam(const SEventNotice& n) { return PackPairL(n.nParam1, n.nParam2); }
constexpr SEventNotice UnpackEvent(WPARAM wParam, LPARAM lParam) {
  const auto l = static_cast<std::uint64_t>(lParam);
  return {LowOf(wParam), HighOf(wParam), LowOf(l), HighOf(l)};
}

constexpr WPARAM ErrorWParam(const SErrorNotice& n) { return PackPair(n.nTaskId, n.nErrorType); }
constexpr LPARAM ErrorLParam(const SErrorNotice& n) { return PackPairL(n.nErrorCode, 0); }
constexpr SErrorNotice UnpackError(WPARAM wParam, LPARAM lParam) {
  return {LowOf(wParam), HighOf(wParam), LowOf(static_cast<std::uint64_t>(lParam))};
}

constexpr WPARAM NeedInfoWParam(int nTaskId) { return PackPair(nTaskId, 0); }
constexpr int UnpackNeedInfo(WPARAM wParam) { return LowOf(wParam); }

}  // namespace UploadRelay
