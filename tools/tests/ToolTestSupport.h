// Helpers of the tool's tests: files of known content in a temporary folder, and a local upload
// service with its client configuration written for --config.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/HostConfig.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Socket.h"
#include "platform/Text.h"
#include "platform/tests/TestSupport.h"
#include "service/LocalService.h"
#include "tools/tarvex-upload/UploadTool.h"

namespace ToolTest {

using Platform::Testing::CTempFolder;
using Platform::Testing::MakeContent;
using Platform::Testing::U;
using Platform::Testing::W;

constexpr std::uint64_t kBlock = 0x80000;
constexpr std::uint32_t kUin = 10001;
constexpr const char* kLoginKey = "tool-test-login-key";

// The tool takes UTF-8 paths: |strName| in |folder|, as UTF-8.
inline std::string PathIn(const CTempFolder& folder, const std::string& strName) {
  return U(folder.PathOf(W(strName)));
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
// sequences (erase line, erase below, cursor up, hide and show the cursor) are set aside: C0
// controls but the line end, DEL, C1 controls, or bytes that are not UTF-8.
inline std::string ControlsIn(const std::string& strText) {
  std::string strOwn = strText;
  for (const std::string strSequence : {"\r\x1b[2K", "\x1b[1A", "\x1b[2A", "\x1b[3A", "\x1b[4A",
                                        "\r\x1b[J", "\x1b[?25l", "\x1b[?25h"}) {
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

struct SRun {
  int nStatus = -1;
  std::string strOut;
  std::string strErr;
};

inline SRun RunTool(const std::vector<std::string>& args,
                    std::function<std::optional<std::string>(const std::string&)> askCode = {}) {
  std::ostringstream out, err;
  TarvexTool::SToolStreams streams;
  streams.pOut = &out;
  streams.pErr = &err;
  streams.askCode = std::move(askCode);
  SRun run;
  run.nStatus = TarvexTool::RunTarvexUpload(args, streams);
  run.strOut = out.str();
  run.strErr = err.str();
  return run;
}

// One JSON text, expected to parse.
inline Json::Value ParseJson(const std::string& strText) {
  Json::Value value;
  std::string strErrors;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> pReader(builder.newCharReader());
  EXPECT_TRUE(pReader->parse(strText.data(), strText.data() + strText.size(), &value, &strErrors))
      << "not JSON: " << strText;
  return value;
}

inline std::vector<Json::Value> ParseJsonLines(const std::string& strText) {
  std::vector<Json::Value> lines;
  std::istringstream in(strText);
  std::string strLine;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> pReader(builder.newCharReader());
  while (std::getline(in, strLine)) {
    Json::Value value;
    std::string strErrors;
    EXPECT_TRUE(pReader->parse(strLine.data(), strLine.data() + strLine.size(), &value, &strErrors))
        << "not JSON: " << strLine;
    EXPECT_TRUE(value.isObject() && value["kind"].isString()) << strLine;
    lines.push_back(value);
  }
  return lines;
}

// The summaries of the files that did not arrive, one line each, for a failed run's message.
inline std::string UnfinishedSummaries(const std::string& strJsonLines) {
  std::string strText;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  for (const Json::Value& line : ParseJsonLines(strJsonLines)) {
    if (line["kind"] == "summary" && line["phase"] != "done") {
      strText += Json::writeString(writer, line) + "\n";
    }
  }
  return strText;
}

// A local service on loopback in a folder of its own, with the client configuration (login key
// included) written beside it.
class CTestService {
 public:
  explicit CTestService(
      const std::function<void(TarvexService::CLocalService::SOptions&)>& configure = {}) {
    TarvexService::CLocalService::SOptions options;
    options.strDataDir = m_folder.PathOf(OLESTR("data"));
    options.uUin = kUin;
    options.strLoginKey = kLoginKey;
    if (configure) configure(options);
    m_options = options;
    m_pService = std::make_unique<TarvexService::CLocalService>(std::move(options));
    m_bStarted = m_pService->Start() && m_pService->WriteClientConfig(W(ConfigPath()), true) &&
                 _AddAppData();
  }
  ~CTestService() { m_pService->Stop(); }

  bool IsStarted() const { return m_bStarted; }
  // Stops the service and |nDownMs| later starts a new one over the same data folder on the same
  // ports, without the faults, as an operator restarts it. False when it could not start again.
  bool Restart(int nDownMs) {
    const std::uint16_t nHttpPort = m_pService->HttpPort();
    const std::uint16_t nBlockPort = m_pService->BlockPort();
    m_pService->Stop();
    {
      // Meanwhile the ports stay bound but not listening, so connections are refused as by a
      // stopped service, and no other test of a busy run can take them (its own connections
      // draw their local ports from the same range).
      Platform::CSocket holds[2];
      const std::uint16_t ports[] = {nHttpPort, nBlockPort};
      for (int i = 0; i < 2; ++i) {
        if (!holds[i].Create() || !holds[i].SetReuseAddress(true) ||
            !holds[i].Bind(Platform::kLoopbackAddress, ports[i])) {
          return false;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(nDownMs));
    }
    TarvexService::CLocalService::SOptions options = m_options;
    options.faults = {};
    options.nHttpPort = nHttpPort;
    options.nBlockPort = nBlockPort;
    auto pService = std::make_unique<TarvexService::CLocalService>(std::move(options));
    if (!pService->Start()) return false;
    m_pService = std::move(pService);
    return true;
  }
  TarvexService::CLocalService& Service() { return *m_pService; }
  std::string ConfigPath() const { return PathIn(m_folder, "client.json"); }
  // The client's app data folder named by the configuration (the upload list lives below it).
  std::string AppDataPath() const { return PathIn(m_folder, "appdata") + "/"; }
  // The persisted upload list of the test account.
  std::string ListFilePath() const {
    return AppDataPath() + "xml/0/KWUploadFile" + std::to_string(kUin) + ".xml";
  }
  std::string DataPath(const std::string& strVid) const {
    return U(Platform::JoinPath(m_folder.PathOf(OLESTR("data")), W(strVid + ".part")));
  }

 private:
  // The configuration names an app data folder of the test's own, never the user's.
  bool _AddAppData() const {
    const std::string strText = ReadFile(ConfigPath());
    const std::size_t nBrace = strText.find('{');
    if (nBrace == std::string::npos) return false;
    std::string strAppData;
    for (const char c : AppDataPath()) {
      if (c == '"' || c == '\\') strAppData += '\\';
      strAppData += c;
    }
    return WriteFile(ConfigPath(), strText.substr(0, nBrace + 1) + "\n  \"app_data\": \"" +
                                       strAppData + "\"," + strText.substr(nBrace + 1));
  }

  CTempFolder m_folder{OLESTR("tarvex-tool-")};
  TarvexService::CLocalService::SOptions m_options;
  std::unique_ptr<TarvexService::CLocalService> m_pService;
  bool m_bStarted = false;
};

// A test with a private folder for its files; the host configuration is reset after it.
class CToolFolderTest : public ::testing::Test {
 protected:
  explicit CToolFolderTest(const OLECHAR* pszPrefix) : m_folder(pszPrefix) {}
  void TearDown() override { Host::CHostConfig::Instance().Reset(); }

  std::string MakeFile(const std::string& strName, std::uint64_t ullSize, std::uint32_t seed) {
    std::string strPath = PathIn(m_folder, strName);
    EXPECT_TRUE(WriteFile(strPath, MakeContent(ullSize, seed)));
    return strPath;
  }

  CTempFolder m_folder;
};

}  // namespace ToolTest
