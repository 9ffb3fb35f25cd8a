#include "host/NXData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/Text.h"

namespace {

class NXDataTest : public ::testing::Test {
 protected:
  // CreateNXData returns 1 for success and 0 for refusal, not an HRESULT; comparing with S_OK,
  // which is 0, would turn the meaning round.
  void SetUp() override { ASSERT_EQ(Util::Data::CreateNXData(&m_spData), 1); }

  CComPtr<INXData> m_spData;
};

TEST_F(NXDataTest, AbsentIntKeepsPresetDefault) {
  CComBSTR bstrName(OLESTR("Status"));
  INT nValue = 42;
  // S_FALSE passes SUCCEEDED, so callers must compare with S_OK to know that a value was found.
  // The preset 42 stays as the default.
  EXPECT_EQ(m_spData->GetInt(bstrName, &nValue), S_FALSE);
  EXPECT_EQ(nValue, 42);

  ASSERT_EQ(m_spData->SetInt(bstrName, 7), S_OK);
  EXPECT_EQ(m_spData->GetInt(bstrName, &nValue), S_OK);
  EXPECT_EQ(nValue, 7);
  ASSERT_EQ(m_spData->SetInt(bstrName, -3), S_OK);
  EXPECT_EQ(m_spData->GetInt(bstrName, &nValue), S_OK);
  EXPECT_EQ(nValue, -3);
}

TEST_F(NXDataTest, AbsentStringFailsAndLeavesOutUntouched) {
  CComBSTR bstrName(OLESTR("Vid"));
  // A plain array serves as a recognisable address. It is held in a raw BSTR, not a CComBSTR,
  // because it must not be freed as a string.
  OLECHAR sentinel[] = OLESTR("x");
  BSTR bstrOut = sentinel;
  EXPECT_TRUE(FAILED(m_spData->GetString(bstrName, &bstrOut)));
  EXPECT_EQ(bstrOut, sentinel);
}

TEST_F(NXDataTest, StringIsCopiedBothWays) {
  CComBSTR bstrName(OLESTR("Vid"));
  CComBSTR bstrValue(OLESTR("abc"));
  ASSERT_EQ(m_spData->SetString(bstrName, bstrValue), S_OK);
  // Changes the caller's string after storing it; reading "abc" below shows that the store kept
  // its own copy.
  bstrValue = OLESTR("changed");

  CComBSTR bstrOut;
  ASSERT_EQ(m_spData->GetString(bstrName, bstrOut.Receive()), S_OK);
  EXPECT_EQ(bstrOut.Str(), OLESTR("abc"));

  // Each read hands out a fresh copy the caller may change or free.
  CComBSTR bstrSecond;
  ASSERT_EQ(m_spData->GetString(bstrName, bstrSecond.Receive()), S_OK);
  EXPECT_NE(bstrOut.Get(), bstrSecond.Get());
  EXPECT_EQ(bstrSecond.Str(), OLESTR("abc"));
}

TEST_F(NXDataTest, NullStringValueIsStoredAsPresent) {
  CComBSTR bstrName(OLESTR("Empty"));
  ASSERT_EQ(m_spData->SetString(bstrName, nullptr), S_OK);
  OLECHAR sentinel[] = OLESTR("x");
  BSTR bstrOut = sentinel;
  // A stored null succeeds and overwrites the sentinel with null, whereas an absent name fails and
  // leaves it alone.
  EXPECT_EQ(m_spData->GetString(bstrName, &bstrOut), S_OK);
  EXPECT_EQ(bstrOut, nullptr);
}

TEST_F(NXDataTest, NamesAreCaseSensitiveAndKindsSeparate) {
  ASSERT_EQ(m_spData->SetString(CComBSTR(OLESTR("Name")), CComBSTR(OLESTR("upper"))), S_OK);
  ASSERT_EQ(m_spData->SetString(CComBSTR(OLESTR("name")), CComBSTR(OLESTR("lower"))), S_OK);
  // Shares its name with a string but must not replace it: "Name" then holds both "upper" and 5.
  ASSERT_EQ(m_spData->SetInt(CComBSTR(OLESTR("Name")), 5), S_OK);

  CComBSTR bstrOut;
  ASSERT_EQ(m_spData->GetString(CComBSTR(OLESTR("Name")), bstrOut.Receive()), S_OK);
  EXPECT_EQ(bstrOut.Str(), OLESTR("upper"));
  ASSERT_EQ(m_spData->GetString(CComBSTR(OLESTR("name")), bstrOut.Receive()), S_OK);
  EXPECT_EQ(bstrOut.Str(), OLESTR("lower"));

  INT nValue = 0;
  EXPECT_EQ(m_spData->GetInt(CComBSTR(OLESTR("Name")), &nValue), S_OK);
  EXPECT_EQ(nValue, 5);
  nValue = 0;
  // "name" exists only as a string, so the integer lookup treats it as absent.
  EXPECT_EQ(m_spData->GetInt(CComBSTR(OLESTR("name")), &nValue), S_FALSE);
  EXPECT_EQ(nValue, 0);
}

// Follows the COM convention that a null BSTR equals an empty string: the value is set under one
// and found under the other.
TEST_F(NXDataTest, NullNameIsTheEmptyName) {
  ASSERT_EQ(m_spData->SetInt(nullptr, 9), S_OK);
  INT nValue = 0;
  EXPECT_EQ(m_spData->GetInt(CComBSTR(OLESTR("")), &nValue), S_OK);
  EXPECT_EQ(nValue, 9);
}

// Nothing is stored under "a", so the pointer check takes precedence over the result for an absent
// name.
TEST_F(NXDataTest, NullOutPointersGiveEPointer) {
  EXPECT_EQ(m_spData->GetInt(CComBSTR(OLESTR("a")), nullptr), E_POINTER);
  EXPECT_EQ(m_spData->GetString(CComBSTR(OLESTR("a")), nullptr), E_POINTER);
}

TEST_F(NXDataTest, QueryInterfaceAnswersOnlyItsInterfaces) {
  CComPtr<IUnknown> spUnk = ComQuery<IUnknown>(m_spData);
  EXPECT_TRUE(spUnk);
  CComPtr<IDispatch> spDisp = ComQuery<IDispatch>(m_spData);
  EXPECT_FALSE(spDisp);
  // Starts as its own address, a non-null value, so the null afterwards shows that a failed
  // QueryInterface clears the out pointer.
  void* pOut = &pOut;
  EXPECT_EQ(m_spData->QueryInterface(IidOf<IDispatch>(), &pOut), E_NOINTERFACE);
  EXPECT_EQ(pOut, nullptr);
}

TEST(NXDataCreateTest, NullOutRefused) { EXPECT_EQ(Util::Data::CreateNXData(nullptr), 0); }

// One writer and one reader at a time is what the task info node needs; run two of each so a
// missing lock shows up under the thread sanitizer and as torn or foreign values here.
TEST_F(NXDataTest, ConcurrentWritersAndReadersSeeWholeValues) {
  constexpr int kRounds = 2000;
  // Raised from four threads, hence atomic; the result is judged once, after they end.
  std::atomic<int> nBad{0};
  auto writer = [&](const OLECHAR* pszName, int nBase) {
    CComBSTR bstrName(pszName);
    for (int i = 0; i < kRounds; ++i) {
      // Lengths run from 1 to 50 and repeat, so the stored text keeps changing size. Base 1 writes
      // only 'b' and base 2 only 'c', which makes a foreign or torn string visible.
      const Platform::WString text(static_cast<size_t>(1 + i % 50),
                                   static_cast<OLECHAR>(OLESTR('a') + nBase));
      if (m_spData->SetString(bstrName, CComBSTR(text)) != S_OK) ++nBad;
      // The base can be recovered by division: writer 1 stores 100000 to 101999, writer 2 stores
      // 200000 to 201999.
      if (m_spData->SetInt(bstrName, nBase * 100000 + i) != S_OK) ++nBad;
    }
  };
  auto reader = [&](const OLECHAR* pszName, int nBase) {
    CComBSTR bstrName(pszName);
    for (int i = 0; i < kRounds; ++i) {
      CComBSTR bstrOut;
      // A failed read is not counted as bad, since a reader may run before the first write of its
      // name.
      if (SUCCEEDED(m_spData->GetString(bstrName, bstrOut.Receive()))) {
        for (OLECHAR c : bstrOut.View()) {
          if (c != OLESTR('a') + nBase) ++nBad;
        }
      }
      INT nValue = -1;
      const HRESULT hr = m_spData->GetInt(bstrName, &nValue);
      if (hr == S_OK && nValue / 100000 != nBase) ++nBad;
      // An absent integer must leave the preset -1 alone under concurrency too.
      if (hr == S_FALSE && nValue != -1) ++nBad;
    }
  };
  std::thread w1(writer, OLESTR("Md5"), 1);
  std::thread w2(writer, OLESTR("Sha1"), 2);
  std::thread r1(reader, OLESTR("Md5"), 1);
  std::thread r2(reader, OLESTR("Sha1"), 2);
  // The threads use nBad and m_spData by reference, so all four end before the result is read.
  w1.join();
  w2.join();
  r1.join();
  r2.join();
  EXPECT_EQ(nBad.load(), 0);

  INT nValue = 0;
  EXPECT_EQ(m_spData->GetInt(CComBSTR(OLESTR("Sha1")), &nValue), S_OK);
  // The last write wins: 200000 + 1999 = 201999.
  EXPECT_EQ(nValue, 2 * 100000 + kRounds - 1);
}

TEST(NXDataRefCountTest, ConcurrentAddRefReleaseFreesOnce) {
  // A raw pointer leaves the test with exactly one reference, so the counts below are not altered
  // by a smart pointer.
  INXData* pData = nullptr;
  ASSERT_EQ(Util::Data::CreateNXData(&pData), 1);
  auto churn = [pData] {
    for (int i = 0; i < 5000; ++i) {
      // Each pair is balanced and the test's own reference stays, so the count cannot reach zero
      // inside the threads.
      pData->AddRef();
      pData->Release();
    }
  };
  std::thread t1(churn);
  std::thread t2(churn);
  t1.join();
  t2.join();
  // After balanced churn the count must be back at 1, giving 2 here. A lost update in either
  // thread would shift this number.
  EXPECT_EQ(pData->AddRef(), 2u);
  EXPECT_EQ(pData->Release(), 1u);
  EXPECT_EQ(pData->Release(), 0u);  // freed here; asan reports a double free or leak otherwise
}

}  // namespace

namespace {

// Names are shared between stores up to a bound; past it each store keeps its own copies, and
// either way a name reads back only its own value, in its own store.
TEST_F(NXDataTest, ManyDistinctNamesKeepTheirValuesPerStore) {
  constexpr int kNames = 1500;
  CComPtr<INXData> spOther;
  ASSERT_EQ(Util::Data::CreateNXData(&spOther), 1);
  for (int i = 0; i < kNames; ++i) {
    const CComBSTR bstrName(Platform::Utf8ToUtf16("many-" + std::to_string(i)));
    ASSERT_EQ(m_spData->SetInt(bstrName, i), S_OK);
    ASSERT_EQ(m_spData->SetString(bstrName, CComBSTR(OLESTR("v"))), S_OK);
  }
  for (int i = 0; i < kNames; ++i) {
    const CComBSTR bstrName(Platform::Utf8ToUtf16("many-" + std::to_string(i)));
    INT nValue = -1;
    ASSERT_EQ(m_spData->GetInt(bstrName, &nValue), S_OK) << i;
    EXPECT_EQ(nValue, i);
    INT nOther = -1;
    EXPECT_EQ(spOther->GetInt(bstrName, &nOther), S_FALSE) << i;
    const CComBSTR bstrUpper(Platform::Utf8ToUtf16("MANY-" + std::to_string(i)));
    EXPECT_EQ(m_spData->GetInt(bstrUpper, &nOther), S_FALSE) << i;
  }
  ASSERT_EQ(m_spData->SetInt(CComBSTR(OLESTR("many-1499")), 7), S_OK);
  INT nValue = 0;
  ASSERT_EQ(m_spData->GetInt(CComBSTR(OLESTR("many-1499")), &nValue), S_OK);
  EXPECT_EQ(nValue, 7);
}

}  // namespace
