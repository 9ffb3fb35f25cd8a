/*
 * Receives the window's messages as its sink and answers each through the handler table.
 */
#include "platform/RelayWindow.h"

namespace Platform {

RelayWindow::RelayWindow() : m_window(this) {}

RelayWindow::~RelayWindow() = default;

LRESULT RelayWindow::OnWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Stays the answer unless Dispatch changes it.
  LRESULT result = 0;
  m_handlers.Dispatch(uMsg, wParam, lParam, result);
  return result;
}

}  // namespace Platform
