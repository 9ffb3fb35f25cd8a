// Helpers of the tool's tests: a temporary folder with files of known content, and a local
// upload service with its client configuration written for --config.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "service/LocalService.h"

namespace ToolTest {

inline Platform::WString W(const std::string& s) { return Platform::Utf8ToUtf16(s); }
inline std::string U(Platform::WStringView s) { return Platform::Utf16ToUtf8(s); }

constexpr std::uint64_t kBlock = 0x80000;
constexpr std::uint32_t kUin = 10001;
constexpr const char* kLoginKey = "tool-test-login-key";

// A private temporary folder, removed with everything in it.
class CTempFolder {
 public:
  CTempFolder() : m_path(Platform::MakeTempDirectory(W("tarvex-tool-")).value_or(W(""))) {}
  ~CTempFolder() {
    if (!m_path.empty()) Platform::RemoveDirectoryTree(m_path);
  }
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  std::string Path() const { return U(m_path); }
  std::string File(const std::string& strName) const {
    return U(Platform::JoinPath(m_path, W(strName)));
  }

 private:
  Platform::WString m_path;
};

// Pseudo-random bytes of |seed|, so that each file has its own digests.
inline std::string MakeContent(std::uint64_t ullSize, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string strData(ullSize, '\0');
  for (char& c : strData) c = static_cast<char>(random() & 0xFF);
  return strData;
}

inline bool WriteFile(const std::string& strPath, const std::string& strData) {
  Platform::CFile file;
  return file.Open(W(strPath), Platform::FileMode::CreateTruncate) &&
         file.Write(strData.data(), strData.size()) == static_cast<std::int64_t>(strData.size());
}

inline std::string ReadFile(const std::string& strPath) {
  Platform::CFile file;
  if (!file.Open(W(strPath), Platform::FileMode::Read)) return {};
  std::string strData(static_cast<std::size_t>(std::max<std::int64_t>(file.Size(), 0)), '\0');
  if (file.Read(strData.data(), strData.size()) != static_cast<std::int64_t>(strData.size())) {
    return {};
  }
  return strData;
}

// Whether |strText| holds anything a terminal would act on, once the terminal view's own
// sequences (erase line, cursor up) are set aside: C0 controls but the line end, DEL, C1
// controls, or bytes that are not UTF-8.
inline std::string ControlsIn(const std::string& strText) {
  std::string strOwn = strText;
  for (const std::string strSequence : {"\r\x1b[2K", "\x1b[1A", "\x1b[2A", "\x1b[3A"}) {
    for (std::size_t nAt; (nAt = strOwn.find(strSequence)) != std::string::npos;) {
      strOwn.erase(nAt, strSequence.size());
    }
  }
  if (U(W(strOwn)) != strOwn) return "bytes that are not UTF-8";
  for (std::size_t i = 0; i < strOwn.size(); ++i) {
    const auto c = static_cast<unsigned char>(strOwn[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) {
      return "control " + std::to_string(c) + " at " + std::to_string(i);
    }
    if (c == 0xC2 && i + 1 < strOwn.size() && static_cast<unsigned char>(strOwn[i + 1]) < 0xA0) {
      return "C1 control at " + std::to_string(i);
    }
  }
  return {};
}

// A local service on loopback in a folder of its own, with the client configuration (login key
// included) written beside it.
class CTestService {
 public:
  explicit CTestService(
      const std::function<void(TarvexService::CLocalService::Options&)>& configure = {}) {
    TarvexService::CLocalService::Options options;
    options.dataDir = W(m_folder.File("data"));
    options.uin = kUin;
    options.loginKey = kLoginKey;
    if (configure) configure(options);
    m_pService = std::make_unique<TarvexService::CLocalService>(std::move(options));
    m_bStarted = m_pService->Start() && m_pService->WriteClientConfig(W(ConfigPath()), true);
  }
  ~CTestService() { m_pService->Stop(); }

  bool IsStarted() const { return m_bStarted; }
  TarvexService::CLocalService& Service() { return *m_pService; }
  std::string ConfigPath() const { return m_folder.File("client.json"); }
  std::string DataPath(const std::string& strVid) const {
    return U(Platform::JoinPath(W(m_folder.File("data")), W(strVid + ".part")));
  }

 private:
  CTempFolder m_folder;
  std::unique_ptr<TarvexService::CLocalService> m_pService;
  bool m_bStarted = false;
};

}  // namespace ToolTest
