// The registry script language: what the module's own script says, and how bad scripts fail.
#include "module/RegistryScript.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Binary mode hands the parser the file's exact bytes, line endings included. A file that can't be
// opened gives an empty string, not an error, so the caller must check for that before it parses.
std::string ReadModuleScript() {
  std::ifstream in(std::string(TVX_MODULE_SOURCE_DIR) + "/TarvexUpload.rgs", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RegistryScriptTest, ModuleScriptWritesTheApplicationIdUnderAKeptAppIdKey) {
  const std::string script = ReadModuleScript();
  ASSERT_FALSE(script.empty());
  std::string error;
  // The map gives the text for %APPID% without its percent signs; the key and value checks below
  // look for the substituted id.
  const auto parsed =
      ParseRegistryScript(script, {{"APPID", "{FAAFAB52-CDC7-47d1-B281-40A862A238A9}"}}, &error);
  ASSERT_TRUE(parsed) << error;
  ASSERT_EQ(parsed->size(), 1u);
  const SRegScript& root = parsed->front();
  EXPECT_EQ(root.strRoot, "HKCR");
  ASSERT_EQ(root.keys.size(), 1u);
  const SRegKey& appIdKey = root.keys[0];
  EXPECT_EQ(appIdKey.strName, "AppID");
  EXPECT_TRUE(appIdKey.bNoRemove) << "unregistering never removes AppID itself";
  ASSERT_EQ(appIdKey.children.size(), 2u);

  const SRegKey& idKey = appIdKey.children[0];
  EXPECT_EQ(idKey.strName, "{FAAFAB52-CDC7-47d1-B281-40A862A238A9}") << "lower-case letters kept";
  EXPECT_FALSE(idKey.bNoRemove);
  ASSERT_EQ(idKey.values.size(), 1u);
  EXPECT_EQ(idKey.values[0].strName, "");
  EXPECT_EQ(idKey.values[0].strText, "TarvexUpload");

  const SRegKey& dllKey = appIdKey.children[1];
  EXPECT_EQ(dllKey.strName, "TarvexUpload.DLL");
  ASSERT_EQ(dllKey.values.size(), 1u);
  EXPECT_EQ(dllKey.values[0].strName, "AppID");
  EXPECT_EQ(dllKey.values[0].strText, "{FAAFAB52-CDC7-47d1-B281-40A862A238A9}");
  EXPECT_TRUE(dllKey.children.empty());

  // The same text with an empty map must fail and name the placeholder. The result parsed above is
  // a separate object and is not touched.
  EXPECT_FALSE(ParseRegistryScript(script, {}, &error)) << "APPID is the one replacement";
  EXPECT_NE(error.find("%APPID%"), std::string::npos) << error;
}

TEST(RegistryScriptTest, ValuesFlagsQuotesAndLongRootNames) {
  std::string error;
  // One script covers several rules: a doubled quote inside quotes stands for one quote, %% for
  // one percent sign, a long root name is shortened, and a key such as Sub needs no braces.
  const auto parsed = ParseRegistryScript(
      "HKEY_CURRENT_USER { ForceRemove 'Soft''ware' = s '100%% sure' { val Size = d '0x20' "
      "val 'Name' = s '' Sub } } HKLM { Other }",
      {}, &error);
  ASSERT_TRUE(parsed) << error;
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].strRoot, "HKCU");
  const SRegKey& key = (*parsed)[0].keys.at(0);
  EXPECT_EQ(key.strName, "Soft'ware");
  EXPECT_TRUE(key.bForceRemove);
  // The text after the key's own = sign counts as its first value, so Size and Name follow at 1
  // and 2.
  ASSERT_EQ(key.values.size(), 3u);
  EXPECT_EQ(key.values[0].strText, "100% sure");
  EXPECT_TRUE(key.values[1].bNumber);
  EXPECT_EQ(key.values[1].dwNumber, 0x20u);
  EXPECT_EQ(key.values[2].strName, "Name");
  EXPECT_EQ(key.values[2].strText, "");
  ASSERT_EQ(key.children.size(), 1u);
  EXPECT_EQ(key.children[0].strName, "Sub");
  EXPECT_EQ((*parsed)[1].strRoot, "HKLM");
  EXPECT_EQ((*parsed)[1].keys.at(0).strName, "Other");
}

TEST(RegistryScriptTest, MalformedScriptsFailWithAReason) {
  // Each reason is searched for as a substring, so the parser may add context around it. In the
  // second case the single closing brace ends Key, and the input stops while HKCR is still open,
  // where another key name could follow.
  const struct {
    const char* pszScript;
    const char* pszReason;
  } kCases[] = {
      {"HKCR { 'open", "unterminated quote"},
      {"HKCR { Key { val X = s 'y' }", "expected a key name"},
      {"HKXX { Key }", "expected a root key"},
      {"HKCR Key", "expected '{'"},
      {"HKCR { Key = q 'x' }", "expected a value type"},
      {"HKCR { Key { val N = d 'ten' } }", "expected a number"},
      {"HKCR { Key = s }", "expected a value"},
      {"HKCR { val X = s 'top' }", "values belong to a key"},
      {"HKCR { '%UNKNOWN%' }", "unknown replacement %UNKNOWN%"},
      {"HKCR { '%OPEN }", "unterminated replacement"},
  };
  for (const auto& c : kCases) {
    // Names the script in a failure message, since the rows share the same two checks.
    SCOPED_TRACE(c.pszScript);
    std::string error;
    EXPECT_FALSE(ParseRegistryScript(c.pszScript, {}, &error));
    EXPECT_NE(error.find(c.pszReason), std::string::npos) << error;
  }
}

}  // namespace
