// What the tests of several subsystems need alike: UTF converters, file content, a private
// temporary folder, and a loopback listener that makes a connect wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ComTypes.h"
#include "platform/FileSystem.h"
#include "platform/Socket.h"
#include "platform/Text.h"

namespace Platform::Testing {

inline WString W(const std::string& strUtf8) { return Utf8ToUtf16(strUtf8); }
inline std::string U(WStringView text) { return Utf16ToUtf8(text); }

// Deterministic content of |nSeed| that differs from block to block, so that each file has its
// own digests.
inline std::string MakeContent(std::uint64_t ullSize, std::uint32_t nSeed) {
  std::string content(static_cast<std::size_t>(ullSize), '\0');
  std::uint32_t x = nSeed * 2654435761u + 1;
  for (char& c : content) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return content;
}

// A fresh temporary folder, removed with everything in it by Remove or at the latest by the
// destructor. Path() is empty when the folder could not be made.
class CTempFolder {
 public:
  explicit CTempFolder(WStringView prefix = OLESTR("tvx-test-"))
      : m_path(MakeTempDirectory(prefix).value_or(WString())) {}
  ~CTempFolder() { Remove(); }
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  const WString& Path() const { return m_path; }
  WString PathOf(WStringView name) const { return JoinPath(m_path, name); }

  // Removes the folder now; false when part of it stayed (on Windows: a file still open).
  bool Remove() {
    if (m_path.empty()) return true;
    const bool bRemoved = RemoveDirectoryTree(m_path);
    m_path.clear();
    return bRemoved;
  }

 private:
  WString m_path;
};

// A loopback listener whose accept queue is full: the kernel drops further handshakes, so a
// connect to Port() waits until its time-out or a Shutdown. Blocks() is false where the kernel
// completes every loopback handshake all the same (the caller skips then).
class CFullListener {
 public:
  CFullListener() {
    m_bListening = m_listener.Bind(kLoopbackAddress, 0) && m_listener.Listen(0);
    if (!m_bListening) return;
    for (int i = 0; i < 8 && !m_bBlocks; ++i) {
      CSocket probe;
      if (probe.Connect(kLoopbackAddress, m_listener.LocalPort(), 200)) {
        m_queued.push_back(std::move(probe));
      } else {
        m_probeError = probe.LastError();
        m_bBlocks = true;
      }
    }
  }

  bool IsListening() const { return m_bListening; }
  bool Blocks() const { return m_bBlocks; }
  std::uint16_t Port() const { return m_listener.LocalPort(); }
  // Why the connect that found the queue full failed (TimedOut is expected).
  SocketError ProbeError() const { return m_probeError; }

 private:
  CSocket m_listener;
  std::vector<CSocket> m_queued;
  bool m_bListening = false;
  bool m_bBlocks = false;
  SocketError m_probeError = SocketError::None;
};

}  // namespace Platform::Testing
