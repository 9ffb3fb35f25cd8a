/*
 * Exercises the built-in components as a client would: objects are created by module and class,
 * used through their interfaces, and the results read back from the interfaces, from CReportLog or
 * from the report file. The host configuration and the report log are process-wide, and the tests
 * count on starting with nobody signed in and no reports kept. Guards replace a factory or hide
 * the report channel for one scope, so their nesting decides what a creation call finds.
 */
#include <gtest/gtest.h>

#include "host/Basalt.h"
#include "host/ComponentTable.h"
#include "host/LoginData.h"
#include "host/NoRealStat.h"
#include "host/ReportLog.h"
#include "host/Settings.h"
#include "host/tests/HostTestSupport.h"
#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/Format.h"

namespace {

using HostTest::CHostTest;

class ComponentsTest : public CHostTest {};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Offers IReportRecord without being the report component's own object. Its setters accept
// everything and store nothing, so only the channel's check of where a record comes from can
// refuse it.
class CForeignRecord final : public Host::CHostObject<IReportRecord> {
 public:
  HRESULT STDMETHODCALLTYPE SetCommand(UINT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetIntField(UINT, INT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetStringField(UINT, BSTR) override { return S_OK; }
};
#pragma GCC diagnostic pop

// Derives the interface id from the pointer's type, so the id asked for and the pointer that
// receives the object cannot disagree.
template <class I>
HRESULT Create(LPCOLESTR pszModule, REFCLSID clsid, CComPtr<I>& sp) {
  return FileCoCreateInstance(pszModule, clsid, nullptr, 0x17, IidOf<I>(),
                              reinterpret_cast<void**>(&sp));
}

TEST_F(ComponentsTest, BuiltInComponentsAreFoundByModuleAndClass) {
  CComPtr<ILoginData> spLogin;
  EXPECT_EQ(Create(OLESTR("PELLOX.DLL"), Host::CLSID_LoginData, spLogin), S_OK);
  EXPECT_TRUE(spLogin);
  CComPtr<IReportRecord> spRecord;
  EXPECT_EQ(Create(Host::kOmviraModule, Host::CLSID_ReportRecord, spRecord), S_OK);
  EXPECT_TRUE(spRecord);
  CComPtr<ITarvexSettings> spSettings;
  EXPECT_EQ(Create(Host::kKestrinModule, Host::CLSID_TarvexSettings, spSettings), S_OK);
  EXPECT_TRUE(spSettings);
}

// Failures leave the out pointer null, which is what callers test.
TEST_F(ComponentsTest, UnknownClassModuleOrInterfaceGivesNull) {
  struct SCase {
    const char* name;
    LPCOLESTR module;
    CLSID clsid;
    IID iid;
    HRESULT expected;
  };
  // Each row breaks one thing. The first pairs a known module with a class that belongs to
  // another, the second names a module nobody provides, and the third finds the class but asks for
  // an interface it lacks, hence the different code.
  const SCase cases[] = {
      {"class of another module", Host::kOmviraModule, Host::CLSID_LoginData, IidOf<ILoginData>(),
       CLASS_E_CLASSNOTAVAILABLE},
      {"unknown module", OLESTR("Other.dll"), Host::CLSID_LoginData, IidOf<ILoginData>(),
       CLASS_E_CLASSNOTAVAILABLE},
      {"interface not offered", Host::kPelloxModule, Host::CLSID_LoginData, IidOf<INoRealStat>(),
       E_NOINTERFACE},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A non-null marker that is never dereferenced. Starting from null, the check below would pass
    // even if a failing call left the pointer untouched.
    void* pv = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(FileCoCreateInstance(c.module, c.clsid, nullptr, 0x17, c.iid, &pv), c.expected);
    EXPECT_EQ(pv, nullptr);
  }
  EXPECT_EQ(FileCoCreateInstance(Host::kPelloxModule, Host::CLSID_LoginData, nullptr, 0x17,
                                 IidOf<ILoginData>(), nullptr),
            E_POINTER);
}

// Guards nest: the inner one hides the outer, its end brings the outer factory back, and the
// outer's end brings back the built-in one. The call count runs 1, 1, 2, 2 through these steps and
// shows which factory answered.
TEST_F(ComponentsTest, OverrideGuardsReplaceAndRestoreFactories) {
  int nCalls = 0;
  {
    // The factory holds nCalls by reference, so the counter is declared outside the guard's scope
    // and outlives it.
    Host::CScopedComponentFactory replaced(Host::kPelloxModule, Host::CLSID_LoginData,
                                           [&nCalls](REFIID, void** ppv) {
                                             ++nCalls;
                                             *ppv = nullptr;
                                             return E_OUTOFMEMORY;
                                           });
    CComPtr<ILoginData> spLogin;
    EXPECT_EQ(Create(Host::kPelloxModule, Host::CLSID_LoginData, spLogin), E_OUTOFMEMORY);
    EXPECT_EQ(nCalls, 1);
    {
      // A null factory makes the class unknown instead of failing inside a factory, so the code
      // changes from E_OUTOFMEMORY to CLASS_E_CLASSNOTAVAILABLE.
      Host::CScopedComponentFactory removed(Host::kPelloxModule, Host::CLSID_LoginData, nullptr);
      EXPECT_EQ(Create(Host::kPelloxModule, Host::CLSID_LoginData, spLogin),
                CLASS_E_CLASSNOTAVAILABLE);
      EXPECT_FALSE(spLogin);
    }
    EXPECT_EQ(Create(Host::kPelloxModule, Host::CLSID_LoginData, spLogin), E_OUTOFMEMORY);
    // One call before the inner guard and one after it; the attempt in between never reached this
    // factory.
    EXPECT_EQ(nCalls, 2);
  }
  CComPtr<ILoginData> spLogin;
  EXPECT_EQ(Create(Host::kPelloxModule, Host::CLSID_LoginData, spLogin), S_OK);
  EXPECT_TRUE(spLogin);
  EXPECT_EQ(nCalls, 2);
}

// The same object is asked before and after the sign-in, so it has to follow the configuration and
// not keep what it saw when it was created.
TEST_F(ComponentsTest, LoginDataReflectsTheSignedInAccount) {
  CComPtr<ILoginData> spLogin;
  ASSERT_EQ(Create(Host::kPelloxModule, Host::CLSID_LoginData, spLogin), S_OK);
  // Starts at a value no step expects, so reading 0 later proves that GetUin wrote it.
  DWORD dwUin = 99;
  CComBSTR skey;
  CComBSTR uinText;
  CComBSTR type;
  ASSERT_EQ(spLogin->GetUin(&dwUin), S_OK);
  ASSERT_EQ(spLogin->GetSkey(&skey), S_OK);
  ASSERT_EQ(spLogin->GetUinText(&uinText), S_OK);
  ASSERT_EQ(spLogin->GetLoginType(&type), S_OK);
  EXPECT_EQ(dwUin, 0u);  // nobody signed in
  // With nobody signed in the texts are null BSTRs; comparing views could not be relied on to tell
  // null from empty.
  EXPECT_EQ(skey.Get(), nullptr);
  EXPECT_EQ(uinText.Get(), nullptr);
  EXPECT_EQ(type.Get(), nullptr);

  // 4294967295 is the largest DWORD; a signed conversion on the way to the text would give -1.
  Host::CHostConfig::Instance().SetLogin({4294967295u, "key", "pz"});
  ASSERT_EQ(spLogin->GetUin(&dwUin), S_OK);
  ASSERT_EQ(spLogin->GetSkey(&skey), S_OK);
  ASSERT_EQ(spLogin->GetUinText(&uinText), S_OK);
  ASSERT_EQ(spLogin->GetLoginType(&type), S_OK);
  EXPECT_EQ(dwUin, 4294967295u);
  EXPECT_EQ(skey.View(), OLESTR("key"));
  EXPECT_EQ(uinText.View(), OLESTR("4294967295"));
  EXPECT_EQ(type.View(), OLESTR("pz"));
  EXPECT_EQ(spLogin->GetUin(nullptr), E_POINTER);
  EXPECT_EQ(spLogin->GetSkey(nullptr), E_POINTER);
}

// Follows one record and one text from the interfaces to both places they are kept, the memory log
// and the file.
TEST_F(ComponentsTest, ReportsAreCapturedInMemoryAndFile) {
  const std::string strReports = Path("reports/report.txt");
  CreateAllDirectory(Platform::Utf8ToUtf16(Path("reports")).c_str());
  // Must come before the first send: the log looks up the path as it writes each line and does not
  // add earlier reports later.
  Host::CHostConfig::Instance().SetReportFile(strReports);

  CComPtr<IReportRecord> spRecord;
  ASSERT_EQ(Create(Host::kOmviraModule, Host::CLSID_ReportRecord, spRecord), S_OK);
  CComPtr<INoRealStat> spStat;
  ASSERT_EQ(GetNoRealStatInst(&spStat, 0), S_OK);
  ASSERT_TRUE(spStat);
  spRecord->SetCommand(264);
  CComBSTR code(OLESTR("1.100003"));
  // Text field 17 is set before integer field 12 on purpose: the file line must still show 12
  // first, because order comes from the index and not from the calls.
  spRecord->SetStringField(17, code);
  spRecord->SetIntField(12, 288);
  EXPECT_EQ(spStat->SubmitRecord(spRecord), S_OK);
  CComBSTR text(OLESTR("cmd=264&errorcode=1.100003"));
  EXPECT_EQ(spStat->ReportText(3, text), S_OK);
  // Changing the record later does not change what was sent.
  spRecord->SetCommand(1);

  const std::vector<Host::SReportRecord> records = Host::CReportLog::Instance().Records();
  // Fatal on a mismatch, since the lines below index into the vector.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].uCommand, 264u);
  EXPECT_EQ(records[0].mapStringFields.at(17), OLESTR("1.100003"));
  EXPECT_EQ(records[0].mapIntFields.at(12), 288);
  const std::vector<Host::SReportText> texts = Host::CReportLog::Instance().Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].nKind, 3);
  EXPECT_EQ(texts[0].strText, OLESTR("cmd=264&errorcode=1.100003"));

  const std::vector<std::string> lines = Lines(ReadFile(strReports));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "record\tcmd=264\ti12=288\ts17=1.100003");
  EXPECT_EQ(lines[1], "text\tkind=3\tcmd=264&errorcode=1.100003");
}

// A long run sends a few reports per upload: memory keeps the latest, the file every one.
TEST_F(ComponentsTest, MemoryKeepsTheLatestReportsAndTheFileEveryOne) {
  const std::string strReports = Path("reports/many.txt");
  CreateAllDirectory(Platform::Utf8ToUtf16(Path("reports")).c_str());
  Host::CHostConfig::Instance().SetReportFile(strReports);
  CComPtr<INoRealStat> spStat;
  ASSERT_EQ(GetNoRealStatInst(&spStat, 0), S_OK);
  // 1000 + 25 = 1025 of each kind. The oldest 25, numbers 0 to 24, must drop out of memory,
  // leaving 25 to 1024.
  constexpr std::size_t kSent = Host::CReportLog::kMaxKept + 25;
  for (std::size_t i = 0; i < kSent; ++i) {
    CComPtr<IReportRecord> spRecord;
    ASSERT_EQ(Create(Host::kOmviraModule, Host::CLSID_ReportRecord, spRecord), S_OK);
    spRecord->SetCommand(static_cast<UINT>(i));
    EXPECT_EQ(spStat->SubmitRecord(spRecord), S_OK);
    const Platform::WString strText = Platform::Format(OLESTR("n=%u"), static_cast<unsigned>(i));
    CComBSTR text(strText.c_str());
    EXPECT_EQ(spStat->ReportText(8, text), S_OK);
  }
  const std::vector<Host::SReportRecord> records = Host::CReportLog::Instance().Records();
  ASSERT_EQ(records.size(), Host::CReportLog::kMaxKept);
  EXPECT_EQ(records.front().uCommand, 25u);
  EXPECT_EQ(records.back().uCommand, kSent - 1);
  const std::vector<Host::SReportText> texts = Host::CReportLog::Instance().Texts();
  // Texts have their own limit: 1000 of them remain beside the 1000 records.
  ASSERT_EQ(texts.size(), Host::CReportLog::kMaxKept);
  EXPECT_EQ(texts.front().strText, OLESTR("n=25"));
  EXPECT_EQ(texts.back().strText,
            Platform::Format(OLESTR("n=%u"), static_cast<unsigned>(kSent - 1)));

  const std::vector<std::string> lines = Lines(ReadFile(strReports));
  // 2 * 1025 = 2050 lines, so the limit on memory trims nothing from the file.
  ASSERT_EQ(lines.size(), 2 * kSent);
  // A record without fields ends right after its command number, with no trailing tab.
  EXPECT_EQ(lines[0], "record\tcmd=0");
  EXPECT_EQ(lines[1], "text\tkind=8\tn=0");
}

TEST_F(ComponentsTest, ChannelRefusesForeignRecordsAndCanBeMissing) {
  CComPtr<INoRealStat> spStat;
  ASSERT_EQ(GetNoRealStatInst(&spStat, 0), S_OK);
  EXPECT_EQ(spStat->SubmitRecord(nullptr), E_POINTER);
  // Any other object answering IReportRecord is not the report component's.
  CComPtr<IReportRecord> spForeign(new CForeignRecord());
  EXPECT_EQ(spStat->SubmitRecord(spForeign), E_INVALIDARG);
  {
    // Hides the channel from new requests even though spStat still holds it.
    Host::CScopedNoReportChannel missing;
    CComPtr<INoRealStat> spNone;
    EXPECT_EQ(GetNoRealStatInst(&spNone, 0), E_FAIL);
    EXPECT_FALSE(spNone);
  }
  CComPtr<INoRealStat> spAgain;
  ASSERT_EQ(GetNoRealStatInst(&spAgain, 0), S_OK);
  // spStat has kept the channel alive throughout, so the lookup after the guard must return that
  // same object and not a second one.
  EXPECT_EQ(spAgain.Get(), spStat.Get());  // one channel while anyone holds it
  // Neither refused submission may leave a trace in the log.
  EXPECT_TRUE(Host::CReportLog::Instance().Records().empty());
}

}  // namespace
