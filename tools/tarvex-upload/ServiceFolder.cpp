#include "tools/tarvex-upload/ServiceFolder.h"

#include <json/json.h>

#include <memory>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/PrivateFile.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "tools/tarvex-upload/CommandText.h"

namespace TarvexTool {

namespace {

constexpr std::size_t kMaxAddressBytes = 64 * 1024;
constexpr int kPollMs = 20;

bool IsPort(const Json::Value& value) {
  return value.isUInt() && value.asUInt() > 0 && value.asUInt() <= 65535;
}

}  // namespace

CServiceFolder::~CServiceFolder() {
  if (m_bPublished)
    Platform::RemoveFile(Platform::JoinPath(m_strDir, Platform::Utf8ToUtf16(kAddressName)));
  m_lock.Release();
}

CServiceFolder::EClaim CServiceFolder::Claim(const Platform::WString& strDir) {
  m_strDir = strDir;
  const Platform::WString strLock = Platform::JoinPath(strDir, Platform::Utf8ToUtf16(kLockName));
  // A holder that has just taken the lock names its addresses a moment later; one that is ending
  // lets the lock go a moment after it took them away.
  for (int nWaited = 0;; nWaited += kPollMs) {
    std::uint32_t uHolder = 0;
    switch (m_lock.TryAcquire(strLock, &uHolder)) {
      case Platform::FileLockResult::Acquired:
        m_uHolder = 0;
        return EClaim::kHolder;
      case Platform::FileLockResult::Failed:
        return EClaim::kFailed;
      case Platform::FileLockResult::HeldByOther:
        break;
    }
    m_uHolder = uHolder;
    if (uHolder != 0 && _ReadAddresses(uHolder)) return EClaim::kGuest;
    if (nWaited >= kAddressWaitMs) return EClaim::kFailed;
    Platform::SleepMs(kPollMs);
  }
}

bool CServiceFolder::Publish(const std::map<std::string, std::string>& urls,
                             std::uint16_t uHttpPort, std::uint16_t uBlockPort) {
  if (!m_lock.IsHeld()) return false;
  Json::Value root(Json::objectValue);
  root["pid"] = Platform::CurrentProcessId();
  root["http_port"] = uHttpPort;
  root["block_port"] = uBlockPort;
  root["urls"] = Json::Value(Json::objectValue);
  for (const auto& [strKey, strUrl] : urls) root["urls"][strKey] = strUrl;
  m_bPublished =
      Platform::WritePrivateFile(Platform::JoinPath(m_strDir, Platform::Utf8ToUtf16(kAddressName)),
                                 Json::writeString(Json::StreamWriterBuilder(), root) + "\n");
  return m_bPublished;
}

bool CServiceFolder::_ReadAddresses(std::uint32_t uHolder) {
  Platform::CFile file;
  if (!file.Open(Platform::JoinPath(m_strDir, Platform::Utf8ToUtf16(kAddressName)),
                 Platform::FileMode::Read)) {
    return false;
  }
  std::string strText(kMaxAddressBytes + 1, '\0');
  const std::int64_t llRead = file.Read(strText.data(), strText.size());
  if (llRead <= 0 || static_cast<std::size_t>(llRead) > kMaxAddressBytes) return false;
  Json::Value root;
  std::string strErrors;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> pReader(builder.newCharReader());
  if (!pReader->parse(strText.data(), strText.data() + llRead, &root, &strErrors) ||
      !root.isObject() || !root["pid"].isUInt() || root["pid"].asUInt() != uHolder ||
      !IsPort(root["http_port"]) || !IsPort(root["block_port"]) || !root["urls"].isObject()) {
    return false;  // a killed run's, or one being written
  }
  std::map<std::string, std::string> urls;
  for (const std::string& strKey : root["urls"].getMemberNames()) {
    if (!root["urls"][strKey].isString()) return false;
    urls[strKey] = root["urls"][strKey].asString();
  }
  m_urls = std::move(urls);
  m_uHttpPort = static_cast<std::uint16_t>(root["http_port"].asUInt());
  m_uBlockPort = static_cast<std::uint16_t>(root["block_port"].asUInt());
  return true;
}

std::string InUseMessage(const std::string& strShownDir, std::uint32_t uProcess) {
  return strShownDir + " is in use by another " + kToolName + " (process " +
         std::to_string(uProcess) + ")";
}

}  // namespace TarvexTool
