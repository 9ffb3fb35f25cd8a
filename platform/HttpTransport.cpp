#include "host/HttpTransport.h"

#include <atomic>

namespace {

std::atomic<TaskEndedPoster> g_pfnPoster{nullptr};

}  // namespace

bool PostTaskEnded(Platform::WindowHandle hWnd, UINT uMsg, int nTaskId) {
  const TaskEndedPoster pfnPost = g_pfnPoster.load();
  const WPARAM wParam = static_cast<WPARAM>(nTaskId);
  if (pfnPost != nullptr) return pfnPost(hWnd, uMsg, wParam, 0);
  return Platform::PostWindowMessage(hWnd, uMsg, wParam, 0);
}

void SetTaskEndedPosterForTest(TaskEndedPoster pfnPost) { g_pfnPoster.store(pfnPost); }
