// The hidden relay window: a message-only window on the creating thread whose messages go to a
// message table. Workers post to it from any thread; the handlers run on the owner thread.
#pragma once

#include "platform/ComTypes.h"
#include "platform/MessageHandler.h"
#include "platform/MessageLoop.h"

namespace Platform {

// The window class the relay registers once per process on Windows.
constexpr OLECHAR kRelayWindowClassName[] = OLESTR("{9A4D69C6-D57B-452c-B40D-45AA32580B1E}");

class RelayWindow final : public IMessageSink {
 public:
  // Creates the window on the calling thread, which becomes the owner thread.
  RelayWindow();
  ~RelayWindow() override;
  RelayWindow(const RelayWindow&) = delete;
  RelayWindow& operator=(const RelayWindow&) = delete;

  WindowHandle Handle() const { return m_window.Handle(); }
  bool IsValid() const { return m_window.IsValid(); }

  // Any thread. False when the window is gone.
  bool Post(UINT uMsg, WPARAM wParam, LPARAM lParam) const {
    return PostWindowMessage(Handle(), uMsg, wParam, lParam);
  }

  // Owner thread only; the ticks arrive as kTimerMessage through the table.
  bool SetTimer(UINT_PTR nIdEvent, UINT uElapseMs) {
    return SetWindowTimer(Handle(), nIdEvent, uElapseMs);
  }
  bool KillTimer(UINT_PTR nIdEvent) { return KillWindowTimer(Handle(), nIdEvent); }

  // The table handlers are registered in (owner thread only).
  Helpers::GUI::MessageHandler& Handlers() { return m_handlers; }

  // Passes the message to the table; a message nobody takes gets 0, the default window
  // procedure's answer for the messages a message-only window receives.
  LRESULT OnWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  Helpers::GUI::MessageHandler m_handlers;
  // Declared last so the window, and with it any delivery, ends before the table.
  CMessageWindow m_window;
};

}  // namespace Platform
