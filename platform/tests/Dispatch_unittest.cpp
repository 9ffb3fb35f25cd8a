/*
 * Checks IDispatch calls that are driven by a constexpr member table. The table describes the
 * ICalc methods by name, dispid and parameters; CCalc implements them as plain C++, and
 * IDispatchImpl uses the table to look up names, order and convert arguments, fill in defaults and
 * write results back. Static assertions hold the table to the C++ signatures, so a mismatch stops
 * the build. At run time the fixture calls CCalc through IDispatch, and CArgs turns arguments
 * given in declaration order into the reversed array that Invoke expects.
 */
#include "platform/DispatchImpl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ComBstr.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/ComVariant.h"

namespace {

// The methods cover the parameter shapes a table has to describe: return values, plain out and
// in/out parameters, trailing defaults, a 64-bit integer, an interface pointer, a VARIANT, an
// indexed property and a method without parameters.
struct ICalc : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Subtract(LONG a, LONG b, LONG* pResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Value(LONG newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetText(BSTR bstrName, BSTR* pText, BSTR bstrDefault) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumber(BSTR bstrName, int* pVal, int nDefault) = 0;
  virtual HRESULT STDMETHODCALLTYPE Repeat(BSTR bstrText, LONGLONG llCount, BSTR* pResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPeer(ICalc* pPeer) = 0;
  virtual HRESULT STDMETHODCALLTYPE Fail() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Item(LONG nIndex, BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Item(LONG nIndex, BSTR newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE Swap(LONG* pA, LONG* pB) = 0;
  virtual HRESULT STDMETHODCALLTYPE Describe(VARIANT var, VARIANT_BOOL bFlag, BSTR* pResult) = 0;

 protected:
  // Protected and not virtual, so an object cannot be deleted through the interface; its lifetime
  // is governed by Release.
  ~ICalc() = default;
};

}  // namespace

TVX_DECLARE_IID(ICalc, "{0E7D4C5A-8F3B-4A21-9C6D-2B1A0F9E8D01}");

namespace {

using namespace Platform;

// Parameters are listed in C++ order. The two halves of a property share name and dispid, 2 for
// Value and 8 for Item, and differ only in kind. The IDL and introspection tests at the end spell
// out many of these entries, so a change here has to be made there too.
inline constexpr DispMemberInfo kCalcMembers[] = {
    DispMethod<&ICalc::Subtract>(
        "Subtract", 1, {DispIn("a", VT_I4), DispIn("b", VT_I4), DispRetval("pResult", VT_I4)}),
    DispPropGet<&ICalc::get_Value>("Value", 2, {DispRetval("pVal", VT_I4)}),
    DispPropPut<&ICalc::put_Value>("Value", 2, {DispIn("newVal", VT_I4)}),
    DispMethod<&ICalc::GetText>("GetText", 3,
                                {DispIn("bstrName", VT_BSTR), DispOut("pText", VT_BSTR),
                                 DispOptionalText("bstrDefault", VT_BSTR, OLESTR("0"))}),
    DispMethod<&ICalc::GetNumber>("GetNumber", 4,
                                  {DispIn("bstrName", VT_BSTR), DispOut("pVal", VT_INT),
                                   DispOptionalInt("nDefault", VT_INT, 7)}),
    DispMethod<&ICalc::Repeat>(
        "Repeat", 5,
        {DispIn("bstrText", VT_BSTR), DispIn("llCount", VT_I8), DispRetval("pResult", VT_BSTR)}),
    DispMethod<&ICalc::SetPeer>("SetPeer", 6, {DispIn("pPeer", VT_DISPATCH).Typed("ICalc*")}),
    DispMethod<&ICalc::Fail>("Fail", 7, {}),
    DispPropGet<&ICalc::get_Item>("Item", 8,
                                  {DispIn("nIndex", VT_I4), DispRetval("pVal", VT_BSTR)}),
    DispPropPut<&ICalc::put_Item>("Item", 8, {DispIn("nIndex", VT_I4), DispIn("newVal", VT_BSTR)}),
    DispMethod<&ICalc::Swap>("Swap", 9, {DispInOut("pA", VT_I4), DispInOut("pB", VT_I4)}),
    DispMethod<&ICalc::Describe>(
        "Describe", 10,
        {DispIn("var", VT_VARIANT), DispIn("bFlag", VT_BOOL), DispRetval("pResult", VT_BSTR)}),
};
inline constexpr DispInterfaceInfo kCalcDispatch{"ICalc", &TvxInterfaceId<ICalc>::value,
                                                 DispInterfaceKind::kDual, kCalcMembers};
static_assert(DispInterfaceIsConsistent(kCalcDispatch));

// The checker refuses tables that do not match their functions or break the rules.
inline constexpr DispMemberInfo kWrongType[] = {DispMethod<&ICalc::Subtract>(
    "Subtract", 1, {DispIn("a", VT_BSTR), DispIn("b", VT_I4), DispRetval("p", VT_I4)})};
// Subtract takes three parameters and only two are described.
inline constexpr DispMemberInfo kWrongCount[] = {
    DispMethod<&ICalc::Subtract>("Subtract", 1, {DispIn("a", VT_I4), DispRetval("p", VT_I4)})};
// The third C++ parameter is a pointer to write through, so it cannot be described as a plain in
// value.
inline constexpr DispMemberInfo kWrongDirection[] = {DispMethod<&ICalc::Subtract>(
    "Subtract", 1, {DispIn("a", VT_I4), DispIn("b", VT_I4), DispIn("p", VT_I4)})};
// Being an integer is not enough: the described width has to match too, and LONG has 32 bits where
// VT_I8 has 64.
inline constexpr DispMemberInfo kWideInteger[] = {DispMethod<&ICalc::Subtract>(
    "Subtract", 1, {DispIn("a", VT_I8), DispIn("b", VT_I4), DispRetval("p", VT_I4)})};
// Both entries are methods with dispid 7, so a call could not tell them apart. Property halves may
// share a dispid because their kinds differ.
inline constexpr DispMemberInfo kDuplicateId[] = {DispMethod<&ICalc::Fail>("Fail", 7, {}),
                                                  DispMethod<&ICalc::Fail>("Other", 7, {})};
// Positional arguments can be left off only from the end, so a default ahead of a required
// parameter is refused.
inline constexpr DispMemberInfo kRequiredAfterOptional[] = {
    DispMethod<&ICalc::GetNumber>("GetNumber", 4,
                                  {DispOptionalText("bstrName", VT_BSTR, OLESTR("")),
                                   DispOut("pVal", VT_INT), DispIn("nDefault", VT_INT)})};
constexpr bool Consistent(std::span<const DispMemberInfo> members) {
  return DispInterfaceIsConsistent({"I", nullptr, DispInterfaceKind::kDual, members});
}
static_assert(!Consistent(kWrongType));
static_assert(!Consistent(kWrongCount));
static_assert(!Consistent(kWrongDirection));
static_assert(!Consistent(kWideInteger));
static_assert(!Consistent(kDuplicateId));
static_assert(!Consistent(kRequiredAfterOptional));

class CCalc : public CComObjectRootEx<CComSingleThreadModel>,
              public IDispatchImpl<CCalc, ICalc, kCalcDispatch> {
 public:
  BEGIN_COM_MAP(CCalc)
  COM_INTERFACE_ENTRY(ICalc)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHODIMP Subtract(LONG a, LONG b, LONG* pResult) override {
    *pResult = a - b;
    return S_OK;
  }
  STDMETHODIMP get_Value(LONG* pVal) override {
    *pVal = m_nValue;
    return S_OK;
  }
  STDMETHODIMP put_Value(LONG newVal) override {
    m_nValue = newVal;
    return S_OK;
  }
  // An absent name yields the default; "known" yields "found".
  STDMETHODIMP GetText(BSTR bstrName, BSTR* pText, BSTR bstrDefault) override {
    if (pText == nullptr) return E_POINTER;
    m_strLastDefault = CComBSTR(bstrDefault).Str();
    // In both cases below, *pText receives a fresh allocation that the caller must free. Handing
    // back bstrDefault itself would give one string two owners.
    CComBSTR name(bstrName);
    *pText = name.View() == OLESTR("known") ? SysAllocString(OLESTR("found"))
                                            : SysAllocString(bstrDefault);
    return S_OK;
  }
  STDMETHODIMP GetNumber(BSTR bstrName, int* pVal, int nDefault) override {
    if (pVal == nullptr) return E_POINTER;
    *pVal = CComBSTR(bstrName).View() == OLESTR("known") ? 100 : nDefault;
    return S_OK;
  }
  STDMETHODIMP Repeat(BSTR bstrText, LONGLONG llCount, BSTR* pResult) override {
    Platform::WString out;
    // A count of zero or less never enters the loop and gives empty text.
    for (LONGLONG i = 0; i < llCount; ++i) out += CComBSTR(bstrText).View();
    *pResult = SysAllocStringLen(out.data(), static_cast<UINT>(out.size()));
    return S_OK;
  }
  STDMETHODIMP SetPeer(ICalc* pPeer) override {
    // Takes a reference to the new peer and releases the old one; null just clears it. Two objects
    // set as each other's peer would keep one another alive.
    m_spPeer = pPeer;
    return S_OK;
  }
  STDMETHODIMP Fail() override { return E_ACCESSDENIED; }
  STDMETHODIMP get_Item(LONG nIndex, BSTR* pVal) override {
    // The size is cast to LONG so that both sides of the comparison are signed.
    if (nIndex < 0 || nIndex >= static_cast<LONG>(m_items.size())) return E_INVALIDARG;
    *pVal = SysAllocStringLen(m_items[nIndex].data(), static_cast<UINT>(m_items[nIndex].size()));
    return S_OK;
  }
  STDMETHODIMP put_Item(LONG nIndex, BSTR newVal) override {
    if (nIndex < 0) return E_INVALIDARG;
    // Grows the list to just past the index: putting index 2 into an empty list makes the size 3
    // and leaves entries 0 and 1 as empty text.
    if (nIndex >= static_cast<LONG>(m_items.size())) m_items.resize(nIndex + 1);
    m_items[nIndex] = CComBSTR(newVal).Str();
    return S_OK;
  }
  STDMETHODIMP Swap(LONG* pA, LONG* pB) override {
    std::swap(*pA, *pB);
    return S_OK;
  }
  STDMETHODIMP Describe(VARIANT var, VARIANT_BOOL bFlag, BSTR* pResult) override {
    // Reports the variant's type code as it arrived, which lets a test see whether the argument
    // was converted on the way.
    const std::string s = std::to_string(var.vt) + (bFlag == VARIANT_TRUE ? ":true" : ":false");
    // Widening character by character is enough here, because the text holds only digits, a colon
    // and ASCII letters.
    const Platform::WString w(s.begin(), s.end());
    *pResult = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
    return S_OK;
  }

  LONG m_nValue = 0;
  Platform::WString m_strLastDefault;
  CComPtr<ICalc> m_spPeer;
  std::vector<Platform::WString> m_items;
};

// A dispatch object that is not an ICalc.
inline constexpr DispInterfaceInfo kNoMembers{"IPlain", nullptr, DispInterfaceKind::kDual, {}};
class CPlain : public CComObjectRootEx<CComSingleThreadModel>,
               public IDispatchImpl<CPlain, IDispatch, kNoMembers> {
 public:
  BEGIN_COM_MAP(CPlain)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
};

// Builds the arguments of one call, given in declaration order.
class CArgs {
 public:
  CArgs& Add(CComVariant v) {
    // Inserting at the front puts the argument added first at the end, as rgvarg requires:
    // Long(10).Long(3) is stored as 3, 10.
    m_args.insert(m_args.begin(), std::move(v));
    return *this;
  }
  CArgs& Long(LONG v) { return Add(CComVariant(v)); }
  CArgs& Text(Platform::WStringView s) { return Add(CComVariant(s)); }
  CArgs& Missing() {
    CComVariant v;
    // VT_ERROR with DISP_E_PARAMNOTFOUND is Automation's marker for an argument the caller left
    // out but still gave a place in the array.
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return Add(std::move(v));
  }
  CArgs& ByRef(VARTYPE vt, void* p) {
    CComVariant v;
    // Only the address is stored, so the variable must outlive the call. The VT_BYREF bit also
    // means that clearing the variant does not free what it points to.
    v.vt = static_cast<VARTYPE>(VT_BYREF | vt);
    v.byref = p;
    return Add(std::move(v));
  }
  DISPPARAMS* Params() {
    // CComVariant adds no members, so the vector is an array of VARIANTs.
    static_assert(sizeof(CComVariant) == sizeof(VARIANT));
    // The result points into m_args, so Params belongs after the last Add, and this object must
    // live until the call returns. There are no named arguments: the ids are null and their count
    // is 0.
    m_params = {m_args.empty() ? nullptr : static_cast<VARIANT*>(m_args.data()), nullptr,
                static_cast<UINT>(m_args.size()), 0};
    return &m_params;
  }

 private:
  std::vector<CComVariant> m_args;
  DISPPARAMS m_params{};
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CComObject<CCalc>::CreateInstance(m_spCalc), S_OK);
    // Lets tests read the object's fields directly. It adds no reference and relies on m_spCalc.
    m_pCalc = static_cast<CCalc*>(m_spCalc.Get());
    m_spDisp = ComQuery<IDispatch>(m_spCalc);
    ASSERT_TRUE(m_spDisp);
  }

  HRESULT Call(DISPID id, CArgs& args, VARIANT* pResult = nullptr, UINT* puArgErr = nullptr,
               WORD wFlags = DISPATCH_METHOD, EXCEPINFO* pExcep = nullptr) {
    return m_spDisp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, wFlags, args.Params(), pResult,
                            pExcep, puArgErr);
  }

  CComPtr<ICalc> m_spCalc;
  CCalc* m_pCalc = nullptr;
  CComPtr<IDispatch> m_spDisp;
};

TEST_F(DispatchTest, NamesMatchWithoutCaseAndUnknownNamesAreMarked) {
  struct Case {
    std::vector<Platform::WString> names;
    HRESULT hr;
    std::vector<DISPID> ids;
  };
  // The first name is the member and the others are its parameters, whose ids are their positions:
  // in Subtract, b is 1 and a is 0. One unknown name fails the whole call, yet the ids of the
  // names that were found are still filled in.
  const Case cases[] = {
      {{OLESTR("Subtract")}, S_OK, {1}},
      {{OLESTR("SUBTRACT")}, S_OK, {1}},
      {{OLESTR("value")}, S_OK, {2}},
      {{OLESTR("Subtract"), OLESTR("B"), OLESTR("a")}, S_OK, {1, 1, 0}},
      {{OLESTR("Item"), OLESTR("newval")}, S_OK, {8, 1}},  // parameter of the put half
      {{OLESTR("Subtrac")}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{OLESTR("Subtract"), OLESTR("c")}, DISP_E_UNKNOWNNAME, {1, DISPID_UNKNOWN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.names[0].begin(), c.names[0].end()));
    // GetIDsOfNames takes writable strings, so it gets pointers into these copies. The copies must
    // stay unchanged while names is in use.
    std::vector<Platform::WString> storage = c.names;
    std::vector<LPOLESTR> names;
    names.reserve(storage.size());
    for (auto& s : storage) names.push_back(s.data());
    // The filler 12345 is no expected id, so an entry the call did not write would show up in the
    // comparison.
    std::vector<DISPID> ids(names.size(), 12345);
    EXPECT_EQ(m_spDisp->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()),
                                      LOCALE_USER_DEFAULT, ids.data()),
              c.hr);
    EXPECT_EQ(ids, c.ids);
  }
  Platform::WString name = OLESTR("Subtract");
  LPOLESTR pName = name.data();
  DISPID id = 0;
  // The interface id of this call is reserved and has to be IID_NULL; a real id is refused.
  EXPECT_EQ(m_spDisp->GetIDsOfNames(IidOf<ICalc>(), &pName, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTest, ArgumentsArriveInDeclarationOrderAndResultIsReturned) {
  CArgs args;
  args.Long(10).Long(3);
  CComVariant result;
  ASSERT_EQ(Call(1, args, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 7) << "10 - 3: the first argument is the last in rgvarg";
}

TEST_F(DispatchTest, ArgumentsConvertToDeclaredTypes) {
  {
    CArgs args;
    args.Text(OLESTR("42")).Long(2);
    CComVariant result;
    ASSERT_EQ(Call(1, args, &result), S_OK);
    EXPECT_EQ(result.lVal, 40);
  }
  {
    CArgs args;
    args.Long(12).Text(OLESTR("3"));  // an integer where text is declared, text where int64 is
    CComVariant result;
    ASSERT_EQ(Call(5, args, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    // The number 12 became the text "12" and the text "3" became the count 3, so the result is
    // "12" three times.
    EXPECT_EQ(CComBSTR(result.bstrVal).Str(), OLESTR("121212"));
  }
  {
    // A by-reference argument is read through for a typed in parameter.
    LONG n = 9;
    CArgs args;
    args.ByRef(VT_I4, &n).Long(1);
    CComVariant result;
    ASSERT_EQ(Call(1, args, &result), S_OK);
    EXPECT_EQ(result.lVal, 8);
  }
  {
    INT n = 9;
    CArgs args;
    // VT_INT and VT_I4 are different type codes for a 32-bit integer, so a reference to one must
    // also be readable for a parameter declared as the other.
    args.ByRef(VT_INT, &n).Long(1);
    CComVariant result;
    ASSERT_EQ(Call(1, args, &result), S_OK);
    EXPECT_EQ(result.lVal, 8);
  }
  {
    // A VARIANT parameter takes the argument as it is; an integer becomes VT_BOOL.
    LONG n = 9;
    CArgs args;
    args.ByRef(VT_I4, &n).Long(1);
    CComVariant result;
    ASSERT_EQ(Call(10, args, &result), S_OK);
    // 16387 is VT_BYREF + VT_I4, or 16384 + 3, so the reference arrived unresolved. The LONG 1
    // became VARIANT_TRUE, the value Describe tests for.
    EXPECT_EQ(CComBSTR(result.bstrVal).Str(), OLESTR("16387:true"));
  }
}

TEST_F(DispatchTest, RejectedArgumentsNameTheirPosition) {
  struct Case {
    const char* name;
    DISPID id;
    CArgs args;
    HRESULT hr;
    // An index into rgvarg, which runs backwards: of two arguments the first has index 1 and the
    // second index 0.
    UINT argErr;
  };
  BSTR text = nullptr;
  std::vector<Case> cases;
  cases.push_back(
      {"text that is no number", 1, CArgs().Text(OLESTR("abc")).Long(1), DISP_E_TYPEMISMATCH, 1});
  cases.push_back(
      {"second argument", 1, CArgs().Long(1).Text(OLESTR("x1")), DISP_E_TYPEMISMATCH, 0});
  cases.push_back({"too large for a long", 1, CArgs().Add(CComVariant(LONGLONG{1} << 40)).Long(1),
                   DISP_E_OVERFLOW, 1});
  cases.push_back({"out argument of another type", 4,
                   CArgs().Text(OLESTR("known")).ByRef(VT_BSTR, &text), DISP_E_TYPEMISMATCH, 0});
  cases.push_back(
      {"out argument by value", 4, CArgs().Text(OLESTR("known")).Long(0), DISP_E_TYPEMISMATCH, 0});
  cases.push_back({"required argument marked missing", 1, CArgs().Long(1).Missing(),
                   DISP_E_PARAMNOTOPTIONAL, 0});
  cases.push_back({"interface argument", 6, CArgs().Long(5), DISP_E_TYPEMISMATCH, 0});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No call here has that many arguments, so a position the call failed to report would show.
    UINT argErr = 999;
    CComVariant result;
    EXPECT_EQ(Call(c.id, c.args, &result, &argErr), c.hr);
    EXPECT_EQ(argErr, c.argErr);
    EXPECT_EQ(result.vt, VT_EMPTY) << "nothing is written on failure";
  }
  // The reference to a BSTR was refused where an int is declared, so nothing may have been written
  // through it.
  EXPECT_EQ(text, nullptr);
}

TEST_F(DispatchTest, WrongArgumentCountsAndMembersAreRefused) {
  // Subtract needs exactly two arguments, since pResult is the return value and is not counted.
  // One is too few and three are too many.
  CArgs one;
  one.Long(1);
  EXPECT_EQ(Call(1, one), DISP_E_BADPARAMCOUNT);
  CArgs three;
  three.Long(1).Long(2).Long(3);
  EXPECT_EQ(Call(1, three), DISP_E_BADPARAMCOUNT);
  CArgs none;
  EXPECT_EQ(Call(4, none), DISP_E_BADPARAMCOUNT) << "optional only at the end";
  EXPECT_EQ(Call(99, none), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call(2, none, nullptr, nullptr, DISPATCH_METHOD), DISP_E_MEMBERNOTFOUND)
      << "a property get is not a method";
  // Member 1 exists, but only as a method; a member is looked up by dispid and kind of call
  // together.
  EXPECT_EQ(Call(1, none, nullptr, nullptr, DISPATCH_PROPERTYPUT), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(m_spDisp->Invoke(1, IidOf<ICalc>(), 0, DISPATCH_METHOD, one.Params(), nullptr, nullptr,
                             nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTest, OmittedOptionalArgumentsReceiveDeclaredDefaults) {
  {
    // For an unknown name GetText copies its default into the out parameter, so text shows which
    // default the method was given.
    BSTR text = nullptr;
    CArgs args;
    args.Text(OLESTR("absent")).ByRef(VT_BSTR, &text);
    ASSERT_EQ(Call(3, args), S_OK);
    EXPECT_EQ(CComBSTR(text).Str(), OLESTR("0")) << "text default";
    // GetText allocated the string and the by-reference argument does not own it, so the test has
    // to free it.
    SysFreeString(text);
  }
  {
    BSTR text = nullptr;
    CArgs args;
    args.Text(OLESTR("absent")).ByRef(VT_BSTR, &text).Missing();
    ASSERT_EQ(Call(3, args), S_OK);
    EXPECT_EQ(CComBSTR(text).Str(), OLESTR("0")) << "a missing marker counts as omitted";
    SysFreeString(text);
  }
  {
    BSTR text = nullptr;
    CArgs args;
    args.Text(OLESTR("absent")).ByRef(VT_BSTR, &text).Text(OLESTR("given"));
    ASSERT_EQ(Call(3, args), S_OK);
    EXPECT_EQ(CComBSTR(text).Str(), OLESTR("given"));
    SysFreeString(text);
  }
  {
    int n = 0;
    CArgs args;
    args.Text(OLESTR("absent")).ByRef(VT_INT, &n);
    ASSERT_EQ(Call(4, args), S_OK);
    // For a name other than "known", GetNumber hands back nDefault, so the 7 comes from the table
    // entry.
    EXPECT_EQ(n, 7) << "integer default";
  }
}

TEST_F(DispatchTest, OutArgumentsAreWrittenThroughTheirReference) {
  {
    int n = 0;
    CArgs args;
    args.Text(OLESTR("known")).ByRef(VT_INT, &n);
    ASSERT_EQ(Call(4, args), S_OK);
    EXPECT_EQ(n, 100);
  }
  {
    // A VARIANT by reference takes the declared type.
    CComVariant out(Platform::WStringView(OLESTR("old")));
    CArgs args;
    // The variant starts out holding text, so the call has to drop that string before it stores
    // the integer and the new type.
    args.Text(OLESTR("known")).ByRef(VT_VARIANT, static_cast<VARIANT*>(&out));
    ASSERT_EQ(Call(4, args), S_OK);
    EXPECT_EQ(out.vt, VT_INT);
    EXPECT_EQ(out.intVal, 100);
  }
  {
    CComVariant out;
    CArgs args;
    args.Text(OLESTR("known")).ByRef(VT_VARIANT, static_cast<VARIANT*>(&out));
    ASSERT_EQ(Call(3, args), S_OK);
    ASSERT_EQ(out.vt, VT_BSTR);
    EXPECT_EQ(CComBSTR(out.bstrVal).Str(), OLESTR("found"));
  }
  {
    LONG a = 1;
    CComVariant b(Platform::WStringView(OLESTR("2")));  // converted for an in/out parameter
    CArgs args;
    args.ByRef(VT_I4, &a).ByRef(VT_VARIANT, static_cast<VARIANT*>(&b));
    // Swap exchanges 1 and 2. The second argument comes in as the text "2", is converted to a LONG
    // for the call, and gets the new value written back as VT_I4.
    ASSERT_EQ(Call(9, args), S_OK);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b.vt, VT_I4);
    EXPECT_EQ(b.lVal, 1);
  }
}

TEST_F(DispatchTest, PropertiesGetAndPut) {
  // A property put passes the new value as a named argument whose id is DISPID_PROPERTYPUT, so the
  // counts below are one argument in all, one of them named.
  DISPID named = DISPID_PROPERTYPUT;
  CComVariant value(LONG{5});
  DISPPARAMS put{&value, &named, 1, 1};
  ASSERT_EQ(m_spDisp->Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(m_pCalc->m_nValue, 5);

  CArgs none;
  CComVariant result;
  // Script callers often cannot tell a property from a method and set both flags, so a get must
  // also be found when the method flag is present.
  ASSERT_EQ(Call(2, none, &result, nullptr, DISPATCH_PROPERTYGET | DISPATCH_METHOD), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 5);

  // An indexed property: the index is positional, the value named.
  CComVariant args[2] = {CComVariant(Platform::WStringView(OLESTR("two"))), CComVariant(LONG{2})};
  // Named arguments come first in the array, so args[0] is the new value and args[1] is the index
  // 2. Of the two arguments, one is named.
  DISPPARAMS putItem{args, &named, 2, 1};
  ASSERT_EQ(
      m_spDisp->Invoke(8, IID_NULL, 0, DISPATCH_PROPERTYPUT, &putItem, nullptr, nullptr, nullptr),
      S_OK);
  CArgs index;
  index.Long(2);
  CComVariant item;
  ASSERT_EQ(Call(8, index, &item, nullptr, DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(CComBSTR(item.bstrVal).Str(), OLESTR("two"));

  // put_Value has a single parameter at position 0, so id 5 names nothing. The reported error
  // index is 0 because the argument is the only one in the array.
  DISPID wrongName = 5;
  DISPPARAMS badNamed{&value, &wrongName, 1, 1};
  UINT argErr = 99;
  EXPECT_EQ(
      m_spDisp->Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYPUT, &badNamed, nullptr, nullptr, &argErr),
      DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(argErr, 0u);
}

TEST_F(DispatchTest, NamedArgumentsNameParameterPositions) {
  // Subtract(b := 4, a := 10) given by name in any order.
  CComVariant args[2] = {CComVariant(LONG{4}), CComVariant(LONG{10})};
  // Each id belongs to the argument at the same index: 4 goes to position 1, which is b, and 10 to
  // position 0, which is a, so the result is 10 - 4 = 6.
  DISPID names[2] = {1, 0};
  DISPPARAMS params{args, names, 2, 2};
  CComVariant result;
  ASSERT_EQ(m_spDisp->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.lVal, 6);
}

TEST_F(DispatchTest, InterfaceArgumentsAreQueriedForTheDeclaredInterface) {
  CComPtr<ICalc> spPeer;
  ASSERT_EQ(CComObject<CCalc>::CreateInstance(spPeer), S_OK);
  CArgs ok;
  // The argument travels as a plain IDispatch pointer although SetPeer takes an ICalc pointer, so
  // the object must be queried for ICalc before the method is called.
  ok.Add(CComVariant(static_cast<IDispatch*>(spPeer.Get())));
  ASSERT_EQ(Call(6, ok), S_OK);
  EXPECT_TRUE(ComSameObject(m_pCalc->m_spPeer, spPeer));

  CComPtr<IDispatch> spPlain;
  ASSERT_EQ(CComObject<CPlain>::CreateInstance(spPlain), S_OK);
  CArgs wrong;
  // CPlain answers IDispatch but not ICalc. The failed query is reported as a type mismatch of
  // that argument, and SetPeer never sees a pointer of the wrong type.
  wrong.Add(CComVariant(spPlain.Get()));
  UINT argErr = 99;
  EXPECT_EQ(Call(6, wrong, nullptr, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);

  CArgs null;
  // A null pointer has nothing to query and is passed on as it is, which clears the peer set by
  // the first call.
  null.Add(CComVariant(static_cast<IDispatch*>(nullptr)));
  ASSERT_EQ(Call(6, null), S_OK);
  EXPECT_FALSE(m_pCalc->m_spPeer);
}

TEST_F(DispatchTest, FailingMemberReportsException) {
  CArgs none;
  EXCEPINFO excep{};
  // Invoke does not return the member's own error. It answers DISP_E_EXCEPTION and puts
  // E_ACCESSDENIED into the scode of the EXCEPINFO.
  EXPECT_EQ(Call(7, none, nullptr, nullptr, DISPATCH_METHOD, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_ACCESSDENIED);
  // A caller that passes no EXCEPINFO gets the same code, only without the detail.
  EXPECT_EQ(Call(7, none), DISP_E_EXCEPTION);
}

TEST_F(DispatchTest, NoTypeInfoWithoutTypeLibrary) {
  UINT n = 5;
  EXPECT_EQ(m_spDisp->GetTypeInfoCount(&n), S_OK);
  EXPECT_EQ(n, 0u);
  ITypeInfo* pInfo = reinterpret_cast<ITypeInfo*>(0x1);
  EXPECT_EQ(m_spDisp->GetTypeInfo(0, 0, &pInfo), DISP_E_BADINDEX);
  EXPECT_EQ(pInfo, nullptr);
}

// The source the module sets is asked by interface id, and what it answers reaches the caller.
TEST_F(DispatchTest, TypeInfoComesFromTheProcessSource) {
  // Static, because a lambda without captures can write to a static variable but not to an
  // ordinary local.
  static IID s_asked{};
  struct CSourceScope {
    CSourceScope() {
      SetDispTypeInfoSource([](REFIID riid, ITypeInfo** ppTInfo) -> HRESULT {
        s_asked = riid;
        *ppTInfo = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
      });
    }
    // The source applies to the whole process, so the destructor clears it however the block is
    // left. Otherwise later tests that expect no type information would still find it.
    ~CSourceScope() { SetDispTypeInfoSource(nullptr); }
  };
  {
    CSourceScope scope;
    UINT n = 0;
    EXPECT_EQ(m_spDisp->GetTypeInfoCount(&n), S_OK);
    EXPECT_EQ(n, 1u);
    ITypeInfo* pInfo = reinterpret_cast<ITypeInfo*>(0x1);
    EXPECT_EQ(m_spDisp->GetTypeInfo(0, 0, &pInfo), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(pInfo, nullptr);
    EXPECT_TRUE(IsEqualGUID(s_asked, IidOf<ICalc>()));
    // With a count of 1 only index 0 exists, so index 1 is refused even while a source is set.
    EXPECT_EQ(m_spDisp->GetTypeInfo(1, 0, &pInfo), DISP_E_BADINDEX);
  }
  UINT n = 5;
  EXPECT_EQ(m_spDisp->GetTypeInfoCount(&n), S_OK);
  EXPECT_EQ(n, 0u) << "none again once the source is gone";
}

TEST(DispatchTableTest, DescribesInterfaceAsIdl) {
  const std::string idl = DescribeInterfaceIdl(kCalcDispatch);
  const char* expected[] = {
      "uuid(0E7D4C5A-8F3B-4A21-9C6D-2B1A0F9E8D01)",
      "dual",
      "interface ICalc : IDispatch {",
      "  [id(1)] HRESULT Subtract([in] long a, [in] long b, [out, retval] long* pResult);",
      "  [id(2), propget] HRESULT Value([out, retval] long* pVal);",
      "  [id(2), propput] HRESULT Value([in] long newVal);",
      "  [id(3)] HRESULT GetText([in] BSTR bstrName, [out] BSTR* pText, "
      "[in, defaultvalue(\"0\")] BSTR bstrDefault);",
      "  [id(4)] HRESULT GetNumber([in] BSTR bstrName, [out] int* pVal, "
      "[in, defaultvalue(7)] int nDefault);",
      "  [id(5)] HRESULT Repeat([in] BSTR bstrText, [in] __int64 llCount, "
      "[out, retval] BSTR* pResult);",
      "  [id(6)] HRESULT SetPeer([in] ICalc* pPeer);",
      "  [id(7)] HRESULT Fail();",
      "  [id(9)] HRESULT Swap([in, out] long* pA, [in, out] long* pB);",
  };
  // Each fragment is searched for on its own, so neither order nor layout is checked. The list
  // leaves out Item and Describe, which means a change in their text would go unnoticed here.
  for (const char* line : expected) EXPECT_NE(idl.find(line), std::string::npos) << line;
}

TEST(DispatchTableTest, TableIsIntrospectable) {
  const DispInterfaceInfo& itf = IDispatchImpl<CCalc, ICalc, kCalcDispatch>::GetDispInterfaceInfo();
  ASSERT_EQ(itf.members.size(), std::size(kCalcMembers));
  const DispMemberInfo* pGetText = DispFindMember(itf, 3, DISPATCH_METHOD);
  ASSERT_NE(pGetText, nullptr);
  EXPECT_STREQ(pGetText->pszName, "GetText");
  ASSERT_EQ(pGetText->Params().size(), 3u);
  EXPECT_EQ(pGetText->Params()[1].dir, DispDir::kOut);
  EXPECT_EQ(pGetText->Params()[2].defaultKind, DispDefaultKind::kText);
  EXPECT_EQ(Platform::WString(pGetText->Params()[2].pszDefault), OLESTR("0"));
  // Of the three parameters, bstrDefault has a default, which leaves the name and the out
  // parameter as required.
  EXPECT_EQ(pGetText->RequiredCount(), 2u);
  // Dispid 2 belongs to both halves of Value, and the call flag picks the put entry.
  EXPECT_EQ(DispFindMember(itf, 2, DISPATCH_PROPERTYPUT)->kind, DispKind::kPropPut);
}

}  // namespace
