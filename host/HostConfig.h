// The host's configuration outside the desktop client: a JSON file named by the environment
// variable TARVEX_CONFIG (read on first use), or loaded by tools and tests. Every member is
// optional; a member that is absent or of the wrong type keeps its default:
//
//   {"urls": {"KEY": "template", ...},
//    "config": {"Section": {"Key": 1, ...}, ...},     values read by GetConfigDword
//    "settings": {"Section": {"Name": 2, ...}, ...},  values of the settings component
//    "login": {"uin": 10001, "skey": "...", "login_type": ""},
//    "client": {"version": 1, "protocol_version": 1, "os": 10},
//    "app_data": "/folder/",                          default $XDG_DATA_HOME/tarvex/ or
//                                                     ~/.local/share/tarvex/
//    "log": {"enabled": false, "file": "..."},        default file: <app_data>tarvex.log
//    "report": {"file": "..."},                       reports are appended there when set
//    "online": true}
//
// Numbers in "config" and "settings" are unsigned 32-bit (true/false count as 1/0). The login key
// may come from the environment variable TARVEX_SKEY, which wins over the file. The login key is
// a secret: it is handed only to the login-data component and never logged or written.
//
// A file that cannot be read or parsed is reported with one log line (position and reason, never
// its contents) and leaves the defaults in place: the component then runs as if unconfigured.
//
// All members are safe to call from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/ComTypes.h"

namespace Host {

struct SHostLogin {
  DWORD dwUin = 0;           // 0: nobody signed in
  std::string strSkey;       // UTF-8; empty: no web login key
  std::string strLoginType;  // UTF-8, such as "pz"
};

struct SHostClient {
  DWORD dwVersion = 1;
  DWORD dwProtocolVersion = 1;
  BYTE byOsVersion = 10;
};

class CHostConfig {
 public:
  // The process's configuration; the first call loads the file named by TARVEX_CONFIG, if any.
  static CHostConfig& Instance();

  // Replaces the configuration with defaults overlaid by the file or text. On a read or parse
  // failure the defaults stay, one error line is logged and false is returned.
  bool LoadFile(const std::string& strPathUtf8);
  bool LoadText(std::string_view json);
  // Loads the file named by TARVEX_CONFIG, or applies the defaults when it is not set, as the
  // first use does.
  bool LoadFromEnvironment();
  // Back to defaults (TARVEX_SKEY still applies).
  void Reset();

  bool GetConfigValue(const std::string& strSection, const std::string& strKey,
                      DWORD* pdwValue) const;
  void SetConfigValue(const std::string& strSection, const std::string& strKey, DWORD dwValue);
  bool GetSettingValue(const std::string& strSection, const std::string& strName,
                       DWORD* pdwValue) const;
  // Stores a setting only; Host::ChangeSetting also tells the settings component's sinks.
  void SetSettingValue(const std::string& strSection, const std::string& strName, DWORD dwValue);

  // Empty when no template is configured for |strKey|.
  std::string GetUrl(const std::string& strKey) const;
  void SetUrl(const std::string& strKey, const std::string& strTemplate);

  SHostLogin GetLogin() const;
  void SetLogin(const SHostLogin& login);

  SHostClient GetClient() const;
  void SetClient(const SHostClient& client);

  // UTF-8 folder path ending with '/'.
  std::string GetAppDataPath() const;
  void SetAppDataPath(const std::string& strPath);

  bool IsLogEnabled() const;
  std::string GetLogFile() const;
  // Turns logging on or off and names its file (empty: <app_data>tarvex.log).
  void SetLog(bool bEnabled, const std::string& strFile);

  // Empty: reports are kept in memory only.
  std::string GetReportFile() const;
  void SetReportFile(const std::string& strFile);

  bool IsOnline() const;
  void SetOnline(bool bOnline);

 private:
  struct SData;
  CHostConfig();
  bool _Load(std::string_view json, const std::string& strSource);
  void _Apply(SData data);  // replaces the state and reconfigures the log
  static SData _Defaults();

  mutable std::mutex m_lock;
  struct SData {
    std::map<std::string, std::string> mapUrls;
    std::map<std::string, std::map<std::string, DWORD>> mapConfig;
    std::map<std::string, std::map<std::string, DWORD>> mapSettings;
    SHostLogin login;
    SHostClient client;
    std::string strAppData;
    bool bLogEnabled = false;
    std::string strLogFile;
    std::string strReportFile;
    bool bOnline = true;
  } m_data;
};

}  // namespace Host
