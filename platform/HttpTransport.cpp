/*
 * Routes task-end messages through a replaceable function pointer, kept atomic so that setting it
 * and posting may happen on different threads.
 */
#include "platform/HttpTransport.h"

#include <atomic>

namespace Platform {

namespace {

std::atomic<TaskEndedPoster> g_pfnPoster{nullptr};

}  // namespace

bool PostTaskEnded(WindowHandle hWnd, UINT uMsg, int nTaskId) {
  // Loaded once, so the pointer tested is the pointer called even if it is replaced meanwhile.
  const TaskEndedPoster pfnPost = g_pfnPoster.load();
  const WPARAM wParam = static_cast<WPARAM>(nTaskId);
  if (pfnPost != nullptr) return pfnPost(hWnd, uMsg, wParam, 0);
  return PostWindowMessage(hWnd, uMsg, wParam, 0);
}

void SetTaskEndedPosterForTest(TaskEndedPoster pfnPost) { g_pfnPoster.store(pfnPost); }

}  // namespace Platform
