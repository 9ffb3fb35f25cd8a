/*
 * Checks how the host's configuration is built from built-in defaults, a JSON file and environment
 * variables, and how it is read back through both the config object and the free functions. Tests
 * work on the one object from CHostConfig::Instance(), so state set by an earlier step stays until
 * a load or Reset replaces it. A typical test first sets a value that differs from the default,
 * then loads a file written by the fixture, then checks values and log text. A load that fails
 * puts the defaults back instead of leaving the earlier values. Log checks also make sure that
 * file contents are not copied into the messages.
 */
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>  // mkfifo: the test's own fixture, not the code under test
#endif

#include <string>
#include <vector>

#include "host/Basalt.h"
#include "host/HostConfig.h"
#include "host/HostLog.h"
#include "host/tests/HostTestSupport.h"

namespace {

using HostTest::CHostTest;

// The values tested from this text differ from the defaults or presets that
// DefaultsApplyWithoutAFile expects, for example version 31 against 1 and os 11 against 10, so a
// member that was ignored shows up. The app_data path has no final separator on purpose, because
// the load has to add it.
constexpr const char* kFullConfig = R"({
  "urls": {"CGI_UPLOADINFO_REQUEST": "http://127.0.0.1:8080/upload/info?g_tk=%d&ver=%d"},
  "config": {"Setup": {"CheckAutoUpload": 0},
             "setup": {"TIME_REQUESR_UPLOAD_VIDEOS_STATUS": 7000}},
  "settings": {"Setup": {"MaxUploadTaskNum": 4}},
  "login": {"uin": 10001, "skey": "file-skey", "login_type": "pz"},
  "client": {"version": 31, "protocol_version": 7, "os": 11},
  "app_data": "/data/tarvex",
  "log": {"enabled": false, "file": "/data/tarvex.log"},
  "report": {"file": "/data/reports.txt"},
  "online": false
})";

class HostConfigTest : public CHostTest {};

TEST_F(HostConfigTest, DefaultsApplyWithoutAFile) {
  Host::CHostConfig& config = Host::CHostConfig::Instance();
  config.Reset();
  // The third argument is the caller's preset and comes back when nothing is configured: 1 in
  // gives 1 out here, and 5000 gives 5000 below.
  EXPECT_EQ(GetConfigDword(OLESTR("Setup"), OLESTR("CheckAutoUpload"), 1, TARVEX_CONFIG_FLAG), 1u);
  EXPECT_EQ(GetConfigDword(OLESTR("setup"), OLESTR("TIME_REQUESR_UPLOAD_VIDEOS_STATUS"), 5000,
                           TARVEX_CONFIG_NUMBER),
            5000u);
  EXPECT_TRUE(GetLiveServerUrl(OLESTR("CGI_UPLOADINFO_REQUEST")).empty());
  EXPECT_EQ(ZM_GetVersion(), 1u);
  EXPECT_EQ(ZM_GetProtocolVersionNumber(), 1u);
  EXPECT_EQ(GetClientOsVersion(), 10);
  EXPECT_TRUE(GetOnLine());
  EXPECT_EQ(config.GetLogin().dwUin, 0u);
  EXPECT_TRUE(config.GetLogin().strSkey.empty());
  EXPECT_FALSE(IsDoLog());
  EXPECT_TRUE(config.GetReportFile().empty());
  const Platform::WString appData = GetAppDataPath();
  // Guards the subtraction on the next line. With fewer than 8 characters, size() - 8 would wrap
  // to a huge offset and substr would throw.
  ASSERT_GE(appData.size(), 8u);
  EXPECT_EQ(appData.substr(appData.size() - 8), OLESTR("/tarvex/"));
}

TEST_F(HostConfigTest, FileValuesReplaceDefaults) {
  Host::CHostConfig& config = Host::CHostConfig::Instance();
  ASSERT_TRUE(config.LoadFile(WriteFile("full.json", kFullConfig)));
  EXPECT_EQ(GetConfigDword(OLESTR("Setup"), OLESTR("CheckAutoUpload"), 1, TARVEX_CONFIG_FLAG), 0u);
  EXPECT_EQ(GetConfigDword(OLESTR("setup"), OLESTR("TIME_REQUESR_UPLOAD_VIDEOS_STATUS"), 5000,
                           TARVEX_CONFIG_NUMBER),
            7000u);
  // Sections are matched with their case: "Setup" and "setup" are different.
  EXPECT_EQ(GetConfigDword(OLESTR("setup"), OLESTR("CheckAutoUpload"), 9, TARVEX_CONFIG_FLAG), 9u);
  // The %d marks come back untouched: the lookup returns the template and leaves filling it in to
  // the caller.
  EXPECT_EQ(GetLiveServerUrl(OLESTR("CGI_UPLOADINFO_REQUEST")),
            OLESTR("http://127.0.0.1:8080/upload/info?g_tk=%d&ver=%d"));
  // Limits under "settings" are read through GetSettingValue, apart from the "config" sections
  // that GetConfigDword reads. The result tells whether a value was found, and the value itself
  // goes to the pointer.
  DWORD dwLimit = 0;
  EXPECT_TRUE(config.GetSettingValue("Setup", "MaxUploadTaskNum", &dwLimit));
  EXPECT_EQ(dwLimit, 4u);
  EXPECT_EQ(config.GetLogin().dwUin, 10001u);
  EXPECT_EQ(config.GetLogin().strSkey, "file-skey");
  EXPECT_EQ(config.GetLogin().strLoginType, "pz");
  EXPECT_EQ(ZM_GetVersion(), 31u);
  EXPECT_EQ(ZM_GetProtocolVersionNumber(), 7u);
  EXPECT_EQ(GetClientOsVersion(), 11);
  EXPECT_EQ(GetAppDataPath(), OLESTR("/data/tarvex/"));  // separator added
  EXPECT_EQ(config.GetLogFile(), "/data/tarvex.log");
  EXPECT_EQ(config.GetReportFile(), "/data/reports.txt");
  EXPECT_FALSE(GetOnLine());
}

TEST_F(HostConfigTest, EnvironmentNamesTheFileAndSuppliesTheLoginKey) {
  Host::CHostConfig& config = Host::CHostConfig::Instance();
  ASSERT_TRUE(Platform::SetEnv("TARVEX_CONFIG", WriteFile("env.json", kFullConfig)));
  ASSERT_TRUE(config.LoadFromEnvironment());
  EXPECT_EQ(config.GetLogin().strSkey, "file-skey");
  EXPECT_EQ(ZM_GetVersion(), 31u);

  // The environment's key wins over the file's, and survives a reset to defaults.
  ASSERT_TRUE(Platform::SetEnv("TARVEX_SKEY", "env-skey"));
  // TARVEX_CONFIG still names the same file, so this load reads file-skey again and has to
  // override it. The uin of 10001 shows that the rest of the file's login was still applied.
  ASSERT_TRUE(config.LoadFromEnvironment());
  EXPECT_EQ(config.GetLogin().strSkey, "env-skey");
  EXPECT_EQ(config.GetLogin().dwUin, 10001u);
  // The uin falls back to 0 while the key stays, which shows that Reset really dropped the file's
  // values and took the key from the environment.
  config.Reset();
  EXPECT_EQ(config.GetLogin().strSkey, "env-skey");
  EXPECT_EQ(config.GetLogin().dwUin, 0u);
}

TEST_F(HostConfigTest, AppDataFollowsXdgDataHomeWhenAbsolute) {
  // The variable belongs to the whole process, so the old value is kept to be put back at the end.
  const std::optional<std::string> saved = Platform::GetEnv("XDG_DATA_HOME");
  Host::CHostConfig& config = Host::CHostConfig::Instance();
  ASSERT_TRUE(Platform::SetEnv("XDG_DATA_HOME", "/xdg/data"));
  config.Reset();
  EXPECT_EQ(config.GetAppDataPath(), "/xdg/data/tarvex/");
  // A relative location is ignored, as XDG asks.
  ASSERT_TRUE(Platform::SetEnv("XDG_DATA_HOME", "relative/data"));
  config.Reset();
  // The fallback location depends on the machine, so only its form is checked: no trace of the
  // relative path, and a separator at the end.
  EXPECT_EQ(config.GetAppDataPath().find("relative"), std::string::npos);
  EXPECT_EQ(config.GetAppDataPath().back(), '/');
  // A variable that was absent has to be removed again, since setting it to an empty text would
  // leave it defined.
  if (saved) {
    Platform::SetEnv("XDG_DATA_HOME", *saved);
  } else {
    Platform::UnsetEnv("XDG_DATA_HOME");
  }
}

// A broken file leaves the defaults, says so in the log that was on, and never quotes the file.
TEST_F(HostConfigTest, MalformedFileKeepsDefaultsAndLogsWhere) {
  struct SCase {
    const char* name;
    const char* text;
    const char* hidden;  // must not appear in the log
  };
  // Each text fails in a different way, and where it holds a marked token, that token sits where
  // an error message quoting the input would repeat it.
  const SCase cases[] = {
      {"truncated", R"({"login": {"skey": "hidden-7f3a", "uin": 5)", "hidden-7f3a"},
      {"missing comma", R"({"login": {"skey": "hidden-7f3a" "uin": 5}})", "hidden-7f3a"},
      {"bare token", R"({"login": {"skey": hidden-7f3a}})", "hidden-7f3a"},
      // The parser's own reason would quote this token.
      {"bad number", R"({"login": {"uin": 4711.0815e+x}})", "4711.0815"},
      {"not an object", R"(["hidden-7f3a"])", "hidden-7f3a"},
      {"empty", "", "hidden-7f3a"},
  };
  const std::string strLog = Path("log/host.log");
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    Host::CHostConfig& config = Host::CHostConfig::Instance();
    // Needed in each round, because the failed load puts logging back to off. The message is
    // expected in the log that was on when the load began.
    config.SetLog(true, strLog);
    // Stores 0 so that reading with a preset of 1 tells the outcomes apart: a leftover value would
    // give 0, a dropped one gives 1.
    config.SetConfigValue("Setup", "CheckAutoUpload", 0);
    const std::string strPath = WriteFile("broken.json", c.text);
    EXPECT_FALSE(config.LoadFile(strPath));
    EXPECT_EQ(GetConfigDword(OLESTR("Setup"), OLESTR("CheckAutoUpload"), 1, TARVEX_CONFIG_FLAG),
              1u);
    EXPECT_TRUE(config.GetLogin().strSkey.empty());
    EXPECT_EQ(config.GetLogin().dwUin, 0u);
    EXPECT_FALSE(IsDoLog());  // the defaults: logging off
    const std::string strText = ReadFile(strLog);
    EXPECT_NE(strText.find("broken.json is malformed"), std::string::npos) << strText;
    EXPECT_NE(strText.find("defaults kept"), std::string::npos);
    EXPECT_EQ(strText.find(c.hidden), std::string::npos) << strText;
  }
}

// Deep nesting makes the parser give up by throwing; that is malformed input like any other.
TEST_F(HostConfigTest, DeeplyNestedFileIsMalformedAndKeepsDefaults) {
  struct SCase {
    const char* name;
    std::string text;
  };
  const int kLevels = 5000;
  // The first two texts are balanced and fail on depth alone; the third never closes its braces.
  const SCase cases[] = {
      {"arrays", std::string(kLevels, '[') + std::string(kLevels, ']')},
      {"objects in a member",
       [&] {
         std::string strText = R"({"login": {"skey": "hidden-7f3a"}, "urls": )";
         for (int n = 0; n < kLevels; ++n) strText += R"({"a":)";
         // Closes the 5000 inner objects and the outer one, hence kLevels + 1. The login member
         // comes before the deep part, so its key has been parsed by the time the parser gives up,
         // and must still be neither applied nor logged.
         strText += "1" + std::string(kLevels + 1, '}');
         return strText;
       }()},
      {"unclosed", std::string(kLevels, '{')},
  };
  const std::string strLog = Path("log/deep.log");
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    Host::CHostConfig& config = Host::CHostConfig::Instance();
    config.SetLog(true, strLog);
    // The default is online, so GetOnLine() returning true after the load proves a return to the
    // defaults.
    config.SetOnline(false);
    EXPECT_FALSE(config.LoadFile(WriteFile("deep.json", c.text)));
    EXPECT_TRUE(GetOnLine());
    EXPECT_TRUE(config.GetLogin().strSkey.empty());
    const std::string strText = ReadFile(strLog);
    EXPECT_NE(strText.find("deep.json is malformed (line 1, column "), std::string::npos)
        << strText;
    EXPECT_NE(strText.find("defaults kept"), std::string::npos);
    EXPECT_EQ(strText.find("hidden-7f3a"), std::string::npos) << strText;
    EXPECT_EQ(strText.find("[[[["), std::string::npos) << strText;
  }
  // Shallow nesting in a value the host ignores still loads.
  EXPECT_TRUE(
      Host::CHostConfig::Instance().LoadText(R"({"extra": [[[[{"a": [1]}]]]], "online": false})"));
  // The "online" member stands after the nested value, so reading false shows that parsing went on
  // past it.
  EXPECT_FALSE(GetOnLine());
}

// Only a regular file is read: opening a FIFO would wait for a writer for ever.
TEST_F(HostConfigTest, AnythingButARegularFileIsRefused) {
  Host::CHostConfig& config = Host::CHostConfig::Instance();
  const std::string strLog = Path("log/kinds.log");
  struct SCase {
    const char* name;
    std::string strPath;
    const char* pszSays;
  };
  std::vector<SCase> cases = {
      {"folder", Path("folder"), "is a folder, not a regular file"},
      {"missing", Path("missing.json"), "is missing or not a regular file"},
  };
  // The table above only holds paths; the folder has to exist before the loop, or its case would
  // report a missing file instead.
  ASSERT_TRUE(Platform::CreateDirectories(Platform::Utf8ToUtf16(Path("folder"))));
#if !defined(_WIN32)
  // Nothing opens the writing end, so a load that opened this path for reading in the usual
  // blocking way would hang the test.
  ASSERT_EQ(::mkfifo(Path("fifo.json").c_str(), 0600), 0);
  cases.push_back({"fifo", Path("fifo.json"), "is missing or not a regular file"});
  // Reading this device never reaches an end of file, so it must be turned away before any read.
  cases.push_back({"device", "/dev/zero", "is missing or not a regular file"});
#endif
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    config.SetLog(true, strLog);
    config.SetOnline(false);
    EXPECT_FALSE(config.LoadFile(c.strPath));
    EXPECT_TRUE(GetOnLine());
    const std::string strText = ReadFile(strLog);
    // Path, reason and outcome are matched as one piece, which ties the message to this case
    // although the cases share a log.
    EXPECT_NE(strText.find(c.strPath + " " + c.pszSays + "; defaults kept"), std::string::npos)
        << strText;
  }
}

TEST_F(HostConfigTest, UnreadableFileKeepsDefaults) {
  Host::CHostConfig& config = Host::CHostConfig::Instance();
  config.SetOnline(false);
  EXPECT_FALSE(config.LoadFile(Path("missing.json")));
  EXPECT_TRUE(GetOnLine());
}

// A member of the wrong type keeps its default; the rest of the file still applies.
TEST_F(HostConfigTest, MembersOfTheWrongTypeKeepTheirDefaults) {
  const std::string strLog = Path("types.log");
  // Built at run time because the log path is only known then; the raw text is closed, the path
  // inserted, and the text resumed.
  const std::string strText = R"({
    "config": {"Setup": {"CheckAutoUpload": "off", "Other": -3, "Flag": true}},
    "login": {"uin": "10001", "skey": 123456789, "login_type": "qq"},
    "client": {"version": 5, "os": 300},
    "urls": {"A": 5, "B": "http://b/"},
    "online": "no",
    "log": {"enabled": true, "file": ")" +
                              strLog + R"("}
  })";
  Host::CHostConfig& config = Host::CHostConfig::Instance();
  ASSERT_TRUE(config.LoadFile(WriteFile("types.json", strText)));
  EXPECT_EQ(GetConfigDword(OLESTR("Setup"), OLESTR("CheckAutoUpload"), 1, TARVEX_CONFIG_FLAG), 1u);
  // A negative number is neither clamped nor wrapped into a DWORD: -3 is dropped and the preset 8
  // returns. The flag below, given as true, counts as 1.
  EXPECT_EQ(GetConfigDword(OLESTR("Setup"), OLESTR("Other"), 8, TARVEX_CONFIG_NUMBER), 8u);
  EXPECT_EQ(GetConfigDword(OLESTR("Setup"), OLESTR("Flag"), 0, TARVEX_CONFIG_FLAG), 1u);
  // Digits inside quotes are not converted, so "10001" leaves the uin at 0.
  EXPECT_EQ(config.GetLogin().dwUin, 0u);
  EXPECT_TRUE(config.GetLogin().strSkey.empty());
  EXPECT_EQ(config.GetLogin().strLoginType, "qq");
  EXPECT_EQ(ZM_GetVersion(), 5u);
  // 300 has the right type but lies outside the accepted range, so the default 10 stays while its
  // neighbour version is applied.
  EXPECT_EQ(GetClientOsVersion(), 10);
  EXPECT_TRUE(GetLiveServerUrl(OLESTR("A")).empty());
  EXPECT_EQ(GetLiveServerUrl(OLESTR("B")), OLESTR("http://b/"));
  EXPECT_TRUE(GetOnLine());
  // The log named in the file receives the complaints about that same file, even though "log" is
  // its last member. Messages must therefore not be lost for coming from members that stand
  // earlier.
  const std::string strLogText = ReadFile(strLog);
  EXPECT_NE(strLogText.find("login.skey is not text"), std::string::npos) << strLogText;
  EXPECT_NE(strLogText.find("client.os is out of range"), std::string::npos);
  // The message names the member and what is wrong with it, but not the rejected value, which
  // could be a real key.
  EXPECT_EQ(strLogText.find("123456789"), std::string::npos);
}

}  // namespace
