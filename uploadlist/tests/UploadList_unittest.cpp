#include "uploadlist/UploadList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "host/NXData.h"
#include "platform/ComBstr.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/ComVariant.h"

namespace {

CComPtr<IUploadList> NewNode() {
  CComPtr<IUploadList> sp;
  EXPECT_EQ(CUploadList::CreateNode(sp.Receive()), S_OK);
  return sp;
}

CComPtr<IUploadList> AsList(IDispatch* pDisp) { return ComQuery<IUploadList>(pDisp); }

CComPtr<IUploadList> ChildAt(IUploadList* pList, LONG nIndex) {
  CComPtr<IDispatch> spDisp;
  EXPECT_EQ(pList->get_Child(nIndex, spDisp.Receive()), S_OK);
  return AsList(spDisp);
}

std::u16string IdOf(IUploadList* pList) {
  CComBSTR bstr;
  pList->get_UploadID(bstr.Receive());
  return bstr.Str();
}

std::u16string NameOf(IUploadList* pList) {
  CComBSTR bstr;
  pList->get_Name(bstr.Receive());
  return bstr.Str();
}

LONG ListIndexOf(IUploadList* pList) {
  LONG n = -100;
  EXPECT_EQ(pList->get_ListIndex(&n), S_OK);
  return n;
}

LONG CountOf(IUploadList* pList) {
  LONG n = -1;
  EXPECT_EQ(pList->get_ChildCount(&n), S_OK);
  return n;
}

std::vector<std::u16string> ChildIds(IUploadList* pList) {
  std::vector<std::u16string> ids;
  for (LONG i = 0; i < CountOf(pList); ++i) ids.push_back(IdOf(ChildAt(pList, i)));
  return ids;
}

std::vector<LONG> ChildIndices(IUploadList* pList) {
  std::vector<LONG> indices;
  for (LONG i = 0; i < CountOf(pList); ++i) indices.push_back(ListIndexOf(ChildAt(pList, i)));
  return indices;
}

CComPtr<IUploadList> Find(IUploadList* pList, const char16_t* pszId) {
  CComPtr<IDispatch> spDisp;
  EXPECT_EQ(pList->GetUploadList(CComBSTR(pszId), 0, spDisp.Receive()), S_OK);
  return AsList(spDisp);
}

// Every test cuts its tree and must leave no node behind.
class UploadListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_nLiveAtStart = CUploadList::LiveCount();
    m_spRoot = NewNode();
    ASSERT_TRUE(m_spRoot);
  }
  void TearDown() override {
    if (m_spRoot) m_spRoot->Internal_ClearAll();
    m_spRoot = nullptr;
    EXPECT_EQ(CUploadList::LiveCount(), m_nLiveAtStart);
  }
  void AddItems(std::initializer_list<const char16_t*> ids) {
    for (const char16_t* psz : ids) ASSERT_EQ(m_spRoot->AddItem(CComBSTR(psz)), S_OK);
  }

  long m_nLiveAtStart = 0;
  CComPtr<IUploadList> m_spRoot;
};

TEST_F(UploadListTest, ChildOutOfRangeGivesSFalseAndLeavesOutUntouched) {
  AddItems({u"a", u"b"});
  for (LONG nIndex : {-1, 2, 100}) {
    IDispatch* pSentinel = reinterpret_cast<IDispatch*>(&nIndex);
    IDispatch* pOut = pSentinel;
    EXPECT_EQ(m_spRoot->get_Child(nIndex, &pOut), S_FALSE) << nIndex;
    EXPECT_EQ(pOut, pSentinel) << nIndex;
  }
  EXPECT_EQ(IdOf(ChildAt(m_spRoot, 1)), u"b");
}

TEST_F(UploadListTest, AddItemLinksChildToParent) {
  ASSERT_EQ(m_spRoot->put_Depth(3), S_OK);
  AddItems({u"a"});
  CComPtr<IUploadList> spChild = ChildAt(m_spRoot, 0);
  EXPECT_EQ(ListIndexOf(spChild), 0);
  LONG nDepth = 0;
  EXPECT_EQ(spChild->get_Depth(&nDepth), S_OK);
  EXPECT_EQ(nDepth, 4);
  CComPtr<IDispatch> spParent;
  EXPECT_EQ(spChild->get_Parent(spParent.Receive()), S_OK);
  EXPECT_TRUE(ComSameObject(spParent, m_spRoot));
  EXPECT_TRUE(ComSameObject(Find(m_spRoot, u"a"), spChild));

  AddItems({u"b"});
  EXPECT_EQ(ChildIndices(m_spRoot), (std::vector<LONG>{0, 1}));
}

TEST_F(UploadListTest, AddItemWithDuplicateIdIndexesTheNewerNode) {
  AddItems({u"a", u"a"});
  EXPECT_EQ(CountOf(m_spRoot), 2);
  EXPECT_TRUE(ComSameObject(Find(m_spRoot, u"a"), ChildAt(m_spRoot, 1)));
}

TEST_F(UploadListTest, AddItemExHandsOutTheNewChild) {
  CComPtr<IDispatch> spItem;
  ASSERT_EQ(m_spRoot->AddItemEx(CComBSTR(u"x"), spItem.Receive()), S_OK);
  EXPECT_TRUE(ComSameObject(spItem, ChildAt(m_spRoot, 0)));
  // The child is added before the missing out pointer is noticed.
  EXPECT_EQ(m_spRoot->AddItemEx(CComBSTR(u"y"), nullptr), E_POINTER);
  EXPECT_EQ(ChildIds(m_spRoot), (std::vector<std::u16string>{u"x", u"y"}));
}

TEST_F(UploadListTest, NullIdIsTheEmptyIndexKey) {
  ASSERT_EQ(m_spRoot->AddItem(nullptr), S_OK);
  CComPtr<IUploadList> spChild = ChildAt(m_spRoot, 0);
  BSTR bstrOut = nullptr;
  EXPECT_EQ(spChild->get_UploadID(&bstrOut), S_OK);
  EXPECT_EQ(bstrOut, nullptr);
  // GetUploadList ignores an empty id; the entry is still reachable by name.
  CComPtr<IDispatch> spFound;
  EXPECT_EQ(m_spRoot->GetUploadList(CComBSTR(u""), 1, spFound.Receive()), S_OK);
  EXPECT_FALSE(spFound);
  EXPECT_EQ(CountOf(m_spRoot), 1);
  CComPtr<IUploadList> spTaken;
  EXPECT_EQ(m_spRoot->GetChildAndRemove(CComBSTR(u""), spTaken.Receive()), S_OK);
  EXPECT_TRUE(ComSameObject(spTaken, spChild));
  EXPECT_EQ(CountOf(m_spRoot), 0);
  spTaken->Internal_ClearAll();
}

TEST_F(UploadListTest, RemovedNullIdChildLeavesNoIndexEntry) {
  ASSERT_EQ(m_spRoot->AddItem(nullptr), S_OK);
  {
    CComPtr<IUploadList> spChild = ChildAt(m_spRoot, 0);
    ASSERT_EQ(m_spRoot->RemoveItem(spChild), S_OK);
  }
  // The node is gone; an entry left under "" would hand out freed memory.
  CComPtr<IUploadList> spTaken;
  EXPECT_EQ(m_spRoot->GetChildAndRemove(CComBSTR(u""), spTaken.Receive()), S_OK);
  EXPECT_FALSE(spTaken);
}

TEST_F(UploadListTest, InsertItemPositions) {
  AddItems({u"a", u"b"});
  CComPtr<IDispatch> spItem;
  ASSERT_EQ(m_spRoot->InsertItem(1, CComBSTR(u"m"), spItem.Receive()), S_OK);
  EXPECT_TRUE(ComSameObject(spItem, Find(m_spRoot, u"m")));
  EXPECT_EQ(ChildIds(m_spRoot), (std::vector<std::u16string>{u"a", u"m", u"b"}));
  EXPECT_EQ(ChildIndices(m_spRoot), (std::vector<LONG>{0, 1, 2}));

  spItem = nullptr;
  ASSERT_EQ(m_spRoot->InsertItem(3, CComBSTR(u"end"), spItem.Receive()), S_OK);
  EXPECT_EQ(ChildIds(m_spRoot), (std::vector<std::u16string>{u"a", u"m", u"b", u"end"}));
  EXPECT_EQ(ListIndexOf(AsList(spItem)), 3);

  for (LONG nPos : {5, -1}) {
    IDispatch* pSentinel = reinterpret_cast<IDispatch*>(&nPos);
    IDispatch* pOut = pSentinel;
    EXPECT_EQ(m_spRoot->InsertItem(nPos, CComBSTR(u"no"), &pOut), S_OK);
    EXPECT_EQ(pOut, pSentinel);
  }
  EXPECT_EQ(CountOf(m_spRoot), 4);
  EXPECT_FALSE(Find(m_spRoot, u"no"));
}

TEST_F(UploadListTest, MoveItemRenumbersMovedRange) {
  struct Case {
    LONG nSrc;
    LONG nDst;
    std::vector<std::u16string> order;
  };
  const Case cases[] = {
      {0, 2, {u"Y", u"Z", u"X"}}, {2, 0, {u"Z", u"X", u"Y"}}, {1, 2, {u"X", u"Z", u"Y"}},
      {2, 2, {u"X", u"Y", u"Z"}}, {0, 3, {u"X", u"Y", u"Z"}}, {-1, 1, {u"X", u"Y", u"Z"}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(m_spRoot->RemoveAll(), S_OK);
    AddItems({u"X", u"Y", u"Z"});
    EXPECT_EQ(m_spRoot->MoveItem(c.nSrc, c.nDst), S_OK);
    EXPECT_EQ(ChildIds(m_spRoot), c.order) << c.nSrc << "->" << c.nDst;
    EXPECT_EQ(ChildIndices(m_spRoot), (std::vector<LONG>{0, 1, 2})) << c.nSrc << "->" << c.nDst;
  }
}

TEST_F(UploadListTest, MoveItemLeavesIndicesOutsideTheRange) {
  AddItems({u"A", u"B", u"C", u"D"});
  ChildAt(m_spRoot, 3)->put_ListIndex(77);
  ASSERT_EQ(m_spRoot->MoveItem(0, 1), S_OK);
  EXPECT_EQ(ChildIds(m_spRoot), (std::vector<std::u16string>{u"B", u"A", u"C", u"D"}));
  EXPECT_EQ(ChildIndices(m_spRoot), (std::vector<LONG>{0, 1, 2, 77}));
}

TEST_F(UploadListTest, AddChildAppendsWithoutAdoptingTheNode) {
  CComPtr<IUploadList> spOther = NewNode();
  ASSERT_EQ(spOther->AddItem(CComBSTR(u"c")), S_OK);
  CComPtr<IUploadList> spChild = ChildAt(spOther, 0);

  ASSERT_EQ(m_spRoot->AddChild(spChild), S_OK);
  EXPECT_EQ(ListIndexOf(spChild), 1);  // one past its position, even on an empty node
  CComPtr<IDispatch> spParent;
  EXPECT_EQ(spChild->get_Parent(spParent.Receive()), S_OK);
  EXPECT_TRUE(ComSameObject(spParent, spOther));
  LONG nDepth = 0;
  spChild->get_Depth(&nDepth);
  EXPECT_EQ(nDepth, 1);
  EXPECT_TRUE(ComSameObject(Find(m_spRoot, u"c"), spChild));

  // A second node with the same id is appended but the index keeps the first.
  CComPtr<IUploadList> spSame = NewNode();
  spSame->put_UploadID(CComBSTR(u"c"));
  ASSERT_EQ(m_spRoot->AddChild(spSame), S_OK);
  EXPECT_EQ(ListIndexOf(spSame), 2);
  EXPECT_TRUE(ComSameObject(Find(m_spRoot, u"c"), spChild));

  CComPtr<IUploadList> spNoId = NewNode();
  EXPECT_EQ(m_spRoot->AddChild(spNoId), E_FAIL);
  EXPECT_EQ(m_spRoot->AddChild(nullptr), E_INVALIDARG);
  EXPECT_EQ(CountOf(m_spRoot), 2);

  spOther->Internal_ClearAll();
}

TEST_F(UploadListTest, GetUploadListFindsOrCreates) {
  IDispatch* pSentinel = reinterpret_cast<IDispatch*>(this);
  IDispatch* pOut = pSentinel;
  EXPECT_EQ(m_spRoot->GetUploadList(CComBSTR(u"missing"), 0, &pOut), S_OK);
  EXPECT_EQ(pOut, pSentinel);
  EXPECT_EQ(m_spRoot->GetUploadList(nullptr, 1, &pOut), S_OK);
  EXPECT_EQ(pOut, pSentinel);
  EXPECT_EQ(CountOf(m_spRoot), 0);

  ASSERT_EQ(m_spRoot->put_Depth(2), S_OK);
  CComPtr<IDispatch> spCreated;
  ASSERT_EQ(m_spRoot->GetUploadList(CComBSTR(u"new"), 1, spCreated.Receive()), S_OK);
  ASSERT_TRUE(spCreated);
  EXPECT_EQ(IdOf(AsList(spCreated)), u"new");
  LONG nDepth = 0;
  AsList(spCreated)->get_Depth(&nDepth);
  EXPECT_EQ(nDepth, 3);
  EXPECT_EQ(CountOf(m_spRoot), 1);

  CComPtr<IDispatch> spAgain;
  ASSERT_EQ(m_spRoot->GetUploadList(CComBSTR(u"new"), 1, spAgain.Receive()), S_OK);
  EXPECT_TRUE(ComSameObject(spAgain, spCreated));
  EXPECT_EQ(CountOf(m_spRoot), 1);
}

TEST_F(UploadListTest, GetUploadListSearchesOnlyTheIndex) {
  AddItems({u"a"});
  ASSERT_EQ(m_spRoot->Internal_RemoveChannelID(CComBSTR(u"a")), S_OK);
  EXPECT_FALSE(Find(m_spRoot, u"a"));
  // An entry may name any node, or none.
  CComPtr<IUploadList> spChild = ChildAt(m_spRoot, 0);
  ASSERT_EQ(m_spRoot->Internal_AddChannelID(CComBSTR(u"alias"), spChild), S_OK);
  EXPECT_TRUE(ComSameObject(Find(m_spRoot, u"alias"), spChild));
  ASSERT_EQ(m_spRoot->Internal_AddChannelID(CComBSTR(u"none"), nullptr), S_OK);
  IDispatch* pOut = reinterpret_cast<IDispatch*>(this);
  EXPECT_EQ(m_spRoot->GetUploadList(CComBSTR(u"none"), 1, &pOut), S_OK);
  EXPECT_EQ(pOut, nullptr);
  EXPECT_EQ(CountOf(m_spRoot), 1);
  // Empty names are ignored.
  EXPECT_EQ(m_spRoot->Internal_AddChannelID(CComBSTR(u""), spChild), S_OK);
  EXPECT_EQ(m_spRoot->Internal_RemoveChannelID(nullptr), S_OK);
}

TEST_F(UploadListTest, RemoveItemEmptiesNodeButKeepsUploadID) {
  AddItems({u"a", u"b", u"c"});
  CComPtr<IUploadList> spB = ChildAt(m_spRoot, 1);
  spB->put_Name(CComBSTR(u"Bee"));
  spB->put_VideoId(CComBSTR(u"vid"));
  spB->SetAttributeInt(CComBSTR(u"Status"), 300);
  spB->AddItem(CComBSTR(u"grandchild"));
  spB->put_Depth(9);

  ASSERT_EQ(m_spRoot->RemoveItem(spB), S_OK);
  EXPECT_EQ(ChildIds(m_spRoot), (std::vector<std::u16string>{u"a", u"c"}));
  EXPECT_EQ(ChildIndices(m_spRoot), (std::vector<LONG>{0, 1}));
  EXPECT_FALSE(Find(m_spRoot, u"b"));

  EXPECT_EQ(IdOf(spB), u"b");
  EXPECT_EQ(NameOf(spB), u"");
  CComBSTR bstrVid;
  spB->get_VideoId(bstrVid.Receive());
  EXPECT_EQ(bstrVid.Str(), u"");
  EXPECT_EQ(CountOf(spB), 0);
  INT nStatus = 0;
  EXPECT_EQ(spB->GetAttributeInt(CComBSTR(u"Status"), &nStatus, -1), S_FALSE);
  EXPECT_EQ(nStatus, -1);
  CComPtr<IDispatch> spParent;
  EXPECT_EQ(spB->get_Parent(spParent.Receive()), S_FALSE);
  LONG nDepth = 0;
  spB->get_Depth(&nDepth);
  EXPECT_EQ(nDepth, 9);

  // Not a child, or not a node at all.
  CComPtr<IUploadList> spStranger = NewNode();
  EXPECT_EQ(m_spRoot->RemoveItem(spStranger), S_OK);
  EXPECT_EQ(m_spRoot->RemoveItem(nullptr), E_INVALIDARG);
  EXPECT_EQ(CountOf(m_spRoot), 2);
}

TEST_F(UploadListTest, OldUploadIDStaysInParentIndex) {
  AddItems({u"old"});
  CComPtr<IUploadList> spChild = ChildAt(m_spRoot, 0);
  ASSERT_EQ(spChild->put_UploadID(CComBSTR(u"new")), S_OK);
  EXPECT_TRUE(ComSameObject(Find(m_spRoot, u"old"), spChild));
  EXPECT_TRUE(ComSameObject(Find(m_spRoot, u"new"), spChild));

  // Once removed the node is found under neither id, so no entry outlives it.
  ASSERT_EQ(m_spRoot->RemoveItem(spChild), S_OK);
  spChild = nullptr;
  EXPECT_FALSE(Find(m_spRoot, u"old"));
  EXPECT_FALSE(Find(m_spRoot, u"new"));
}

TEST_F(UploadListTest, GetChildAndRemoveKeepsParentAndAttributes) {
  AddItems({u"a", u"b", u"c"});
  ChildAt(m_spRoot, 0)->SetAttributeBSTR(CComBSTR(u"Md5"), CComBSTR(u"abc"));
  ChildAt(m_spRoot, 0)->put_Name(CComBSTR(u"first"));

  CComPtr<IUploadList> spTaken;
  ASSERT_EQ(m_spRoot->GetChildAndRemove(CComBSTR(u"a"), spTaken.Receive()), S_OK);
  ASSERT_TRUE(spTaken);
  EXPECT_EQ(ChildIds(m_spRoot), (std::vector<std::u16string>{u"b", u"c"}));
  EXPECT_EQ(ChildIndices(m_spRoot), (std::vector<LONG>{0, 1}));
  EXPECT_FALSE(Find(m_spRoot, u"a"));

  CComPtr<IDispatch> spParent;
  EXPECT_EQ(spTaken->get_Parent(spParent.Receive()), S_OK);
  EXPECT_TRUE(ComSameObject(spParent, m_spRoot));
  CComBSTR bstrMd5;
  EXPECT_EQ(spTaken->GetAttributeBSTR(CComBSTR(u"Md5"), bstrMd5.Receive(), nullptr), S_OK);
  EXPECT_EQ(bstrMd5.Str(), u"abc");
  EXPECT_EQ(NameOf(spTaken), u"first");

  IUploadList* pOut = spTaken;
  EXPECT_EQ(m_spRoot->GetChildAndRemove(CComBSTR(u"a"), &pOut), S_OK);
  EXPECT_EQ(pOut, nullptr);
  EXPECT_EQ(m_spRoot->GetChildAndRemove(nullptr, &pOut), E_INVALIDARG);
  EXPECT_EQ(m_spRoot->GetChildAndRemove(CComBSTR(u"b"), nullptr), E_INVALIDARG);
  EXPECT_EQ(CountOf(m_spRoot), 2);

  spTaken->Internal_ClearAll();  // it still holds its parent
}

TEST_F(UploadListTest, RemoveAllKeepsTheNodesOwnState) {
  CComPtr<IUploadList> spHolder = NewNode();
  ASSERT_EQ(spHolder->AddChild(m_spRoot.Get()), E_FAIL);
  m_spRoot->put_UploadID(CComBSTR(u"root"));
  m_spRoot->put_Parent(spHolder);
  m_spRoot->put_Name(CComBSTR(u"Root"));
  m_spRoot->SetAttributeInt(CComBSTR(u"n"), 5);
  AddItems({u"a", u"b"});
  CComPtr<IUploadList> spA = ChildAt(m_spRoot, 0);

  ASSERT_EQ(m_spRoot->RemoveAll(), S_OK);
  EXPECT_EQ(CountOf(m_spRoot), 0);
  EXPECT_FALSE(Find(m_spRoot, u"a"));
  EXPECT_EQ(CountOf(spA), 0);
  CComPtr<IDispatch> spNoParent;
  EXPECT_EQ(spA->get_Parent(spNoParent.Receive()), S_FALSE);

  EXPECT_EQ(NameOf(m_spRoot), u"Root");
  INT n = 0;
  EXPECT_EQ(m_spRoot->GetAttributeInt(CComBSTR(u"n"), &n, 0), S_OK);
  EXPECT_EQ(n, 5);
  CComPtr<IDispatch> spParent;
  EXPECT_EQ(m_spRoot->get_Parent(spParent.Receive()), S_OK);
  EXPECT_TRUE(ComSameObject(spParent, spHolder));
}

TEST_F(UploadListTest, AttributeDefaults) {
  CComBSTR bstrName(u"Absent");
  CComBSTR bstrOut(u"stale");  // freed by the call; the leak checker notices otherwise
  EXPECT_EQ(m_spRoot->GetAttributeBSTR(bstrName, &bstrOut, CComBSTR(u"dflt")), S_OK);
  EXPECT_EQ(bstrOut.Str(), u"dflt");
  BSTR bstrRaw = SysAllocString(u"stale");
  EXPECT_EQ(m_spRoot->GetAttributeBSTR(bstrName, &bstrRaw, CComBSTR(u"")), S_OK);
  EXPECT_EQ(bstrRaw, nullptr);
  EXPECT_EQ(m_spRoot->GetAttributeBSTR(bstrName, &bstrRaw, nullptr), S_OK);
  EXPECT_EQ(bstrRaw, nullptr);
  EXPECT_EQ(m_spRoot->GetAttributeBSTR(bstrName, nullptr, CComBSTR(u"dflt")), E_POINTER);

  ASSERT_EQ(m_spRoot->SetAttributeBSTR(bstrName, CComBSTR(u"set")), S_OK);
  EXPECT_EQ(m_spRoot->GetAttributeBSTR(bstrName, &bstrOut, CComBSTR(u"dflt")), S_OK);
  EXPECT_EQ(bstrOut.Str(), u"set");

  INT nValue = 0;
  EXPECT_EQ(m_spRoot->GetAttributeInt(bstrName, &nValue, 17), S_FALSE);
  EXPECT_EQ(nValue, 17);
  ASSERT_EQ(m_spRoot->SetAttributeInt(bstrName, -4), S_OK);
  EXPECT_EQ(m_spRoot->GetAttributeInt(bstrName, &nValue, 17), S_OK);
  EXPECT_EQ(nValue, -4);
  EXPECT_EQ(m_spRoot->GetAttributeInt(bstrName, nullptr, 0), E_POINTER);
}

TEST_F(UploadListTest, TextProperties) {
  // UploadID: untouched while empty; otherwise the incoming text is replaced.
  OLECHAR sentinel[] = u"s";
  BSTR bstrOut = sentinel;
  EXPECT_EQ(m_spRoot->get_UploadID(&bstrOut), S_OK);
  EXPECT_EQ(bstrOut, sentinel);
  ASSERT_EQ(m_spRoot->put_UploadID(CComBSTR(u"id")), S_OK);
  EXPECT_EQ(IdOf(m_spRoot), u"id");

  using Getter = HRESULT (STDMETHODCALLTYPE IUploadList::*)(BSTR*);
  using Setter = HRESULT (STDMETHODCALLTYPE IUploadList::*)(BSTR);
  const std::pair<Getter, Setter> props[] = {
      {&IUploadList::get_Name, &IUploadList::put_Name},
      {&IUploadList::get_VideoId, &IUploadList::put_VideoId},
      {&IUploadList::get_CoverId, &IUploadList::put_CoverId},
  };
  for (const auto& [get, put] : props) {
    CComBSTR bstrValue;
    EXPECT_EQ((m_spRoot->*get)(bstrValue.Receive()), S_OK);
    EXPECT_NE(bstrValue.Get(), nullptr);  // empty text, not null
    EXPECT_EQ(bstrValue.Str(), u"");
    CComBSTR bstrIn(u"text");
    ASSERT_EQ((m_spRoot->*put)(bstrIn), S_OK);
    bstrIn = u"changed";
    BSTR bstrStale = SysAllocString(u"stale");  // freed by the getter
    EXPECT_EQ((m_spRoot->*get)(&bstrStale), S_OK);
    CComBSTR bstrGot;
    bstrGot.Attach(bstrStale);
    EXPECT_EQ(bstrGot.Str(), u"text");
    EXPECT_EQ((m_spRoot->*get)(nullptr), S_OK);
  }
}

TEST_F(UploadListTest, ScalarPropertiesAndNullOutPointers) {
  EXPECT_EQ(m_spRoot->get_ListIndex(nullptr), E_POINTER);
  EXPECT_EQ(m_spRoot->get_Depth(nullptr), E_POINTER);
  EXPECT_EQ(m_spRoot->get_ChildCount(nullptr), E_POINTER);
  EXPECT_EQ(m_spRoot->get_Parent(nullptr), E_POINTER);
  EXPECT_EQ(m_spRoot->put_ChildCount(5), E_NOTIMPL);
  EXPECT_EQ(m_spRoot->put_Child(0, nullptr), E_NOTIMPL);
  EXPECT_EQ(m_spRoot->RemoveKeepCount(1), S_OK);
  ASSERT_EQ(m_spRoot->put_ListIndex(12), S_OK);
  EXPECT_EQ(ListIndexOf(m_spRoot), 12);
}

TEST_F(UploadListTest, PutParentTakesOnlyUploadLists) {
  CComPtr<IUploadList> spParentNode = NewNode();
  ASSERT_EQ(m_spRoot->put_Parent(spParentNode), S_OK);
  ASSERT_EQ(m_spRoot->put_Parent(spParentNode), S_OK);  // same again: still one reference
  CComPtr<IDispatch> spParent;
  EXPECT_EQ(m_spRoot->get_Parent(spParent.Receive()), S_OK);
  EXPECT_TRUE(ComSameObject(spParent, spParentNode));

  ASSERT_EQ(m_spRoot->put_Parent(nullptr), S_OK);
  IDispatch* pOut = reinterpret_cast<IDispatch*>(this);
  EXPECT_EQ(m_spRoot->get_Parent(&pOut), S_FALSE);
  EXPECT_EQ(pOut, reinterpret_cast<IDispatch*>(this));
  // The fixture's leak check sees the parent freed, so it was referenced exactly once.
}

TEST_F(UploadListTest, ClearAllCutsTreeBuiltEveryWay) {
  AddItems({u"a", u"b"});
  CComPtr<IDispatch> spItem;
  ASSERT_EQ(m_spRoot->InsertItem(0, CComBSTR(u"first"), spItem.Receive()), S_OK);
  AsList(spItem)->AddItem(CComBSTR(u"deep"));
  CComPtr<IUploadList> spForeign = NewNode();
  spForeign->put_UploadID(CComBSTR(u"foreign"));
  ASSERT_EQ(m_spRoot->AddChild(spForeign), S_OK);
  CComPtr<IDispatch> spCreated;
  m_spRoot->GetUploadList(CComBSTR(u"made"), 1, spCreated.Receive());
  EXPECT_EQ(CUploadList::LiveCount(), m_nLiveAtStart + 7);

  spItem = nullptr;
  spCreated = nullptr;
  spForeign = nullptr;
  ASSERT_EQ(m_spRoot->Internal_ClearAll(), S_OK);
  EXPECT_EQ(CUploadList::LiveCount(), m_nLiveAtStart + 1);
  EXPECT_EQ(CountOf(m_spRoot), 0);
}

TEST_F(UploadListTest, RootReleasedWithoutClearAllLivesThroughChildren) {
  AddItems({u"a", u"b"});
  CComPtr<IUploadList> spChild = ChildAt(m_spRoot, 0);
  m_spRoot = nullptr;
  EXPECT_EQ(CUploadList::LiveCount(), m_nLiveAtStart + 3);

  CComPtr<IDispatch> spParent;
  ASSERT_EQ(spChild->get_Parent(spParent.Receive()), S_OK);
  CComPtr<IUploadList> spRoot = AsList(spParent);
  spParent = nullptr;
  EXPECT_EQ(CountOf(spRoot), 2);
  spChild = nullptr;
  spRoot->Internal_ClearAll();
}

TEST_F(UploadListTest, ClearAllEndsOnNodesAddedBelowThemselves) {
  m_spRoot->put_UploadID(CComBSTR(u"root"));
  AddItems({u"a"});
  CComPtr<IUploadList> spA = ChildAt(m_spRoot, 0);
  ASSERT_EQ(spA->AddChild(m_spRoot), S_OK);
  ASSERT_EQ(m_spRoot->AddChild(m_spRoot), S_OK);
  spA = nullptr;
  ASSERT_EQ(m_spRoot->Internal_ClearAll(), S_OK);
  EXPECT_EQ(CountOf(m_spRoot), 0);
}

// ---------------------------------------------------------------------------------------------
// Late-bound calls, as a script or the client's UI makes them.

VARIANT BstrArg(BSTR bstr) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = bstr;  // borrowed
  return v;
}

VARIANT LongArg(LONG n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}

class UploadListDispatchTest : public UploadListTest {
 protected:
  DISPID IdOfName(const char16_t* pszName) {
    Platform::WString strName(pszName);
    LPOLESTR names[] = {strName.data()};
    DISPID dispid = DISPID_UNKNOWN;
    EXPECT_EQ(m_spRoot->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid), S_OK)
        << "name lookup";
    return dispid;
  }
  // |args| in declaration order.
  HRESULT Call(const char16_t* pszName, WORD wFlags, std::vector<VARIANT> args,
               CComVariant* pResult = nullptr) {
    std::reverse(args.begin(), args.end());
    DISPID dispidPut = DISPID_PROPERTYPUT;
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    if (wFlags == DISPATCH_PROPERTYPUT) {
      params.rgdispidNamedArgs = &dispidPut;
      params.cNamedArgs = 1;
    }
    EXCEPINFO excep{};
    UINT nArgErr = 0;
    const HRESULT hr = m_spRoot->Invoke(IdOfName(pszName), IID_NULL, LOCALE_USER_DEFAULT, wFlags,
                                        &params, pResult, &excep, &nArgErr);
    m_hrException = excep.scode;
    CComBSTR bstrFree;
    bstrFree.Attach(excep.bstrSource);
    bstrFree.Attach(excep.bstrDescription);
    bstrFree.Attach(excep.bstrHelpFile);
    return hr;
  }

  HRESULT m_hrException = S_OK;
};

TEST_F(UploadListDispatchTest, DispidsFollowTheInterfaceOrder) {
  const std::pair<const char16_t*, DISPID> expected[] = {
      {u"ListIndex", 1},
      {u"Child", 2},
      {u"Depth", 3},
      {u"Parent", 4},
      {u"ChildCount", 5},
      {u"Internal_ClearAll", 6},
      {u"Internal_AddChannelID", 7},
      {u"Internal_RemoveChannelID", 8},
      {u"AddItem", 9},
      {u"AddItemEx", 10},
      {u"InsertItem", 11},
      {u"RemoveItem", 12},
      {u"RemoveAll", 13},
      {u"MoveItem", 14},
      {u"RemoveKeepCount", 15},
      {u"GetUploadList", 16},
      {u"GetChildAndRemove", 17},
      {u"AddChild", 18},
      {u"GetAttributeBSTR", 19},
      {u"SetAttributeBSTR", 20},
      {u"GetAttributeInt", 21},
      {u"SetAttributeInt", 22},
      {u"UploadID", 23},
      {u"Name", 24},
      {u"VideoId", 25},
      {u"CoverId", 26},
  };
  for (const auto& [pszName, dispid] : expected) {
    std::string strName;
    for (char16_t c : std::u16string_view(pszName)) strName += static_cast<char>(c);
    EXPECT_EQ(IdOfName(pszName), dispid) << strName;
  }
}

TEST_F(UploadListDispatchTest, GetAttributeBSTROmittedDefaultReadsZero) {
  CComBSTR bstrName(u"Absent");
  CComBSTR bstrOut;
  VARIANT out;
  VariantInit(&out);
  out.vt = VT_BYREF | VT_BSTR;
  out.pbstrVal = bstrOut.Receive();
  ASSERT_EQ(Call(u"GetAttributeBSTR", DISPATCH_METHOD, {BstrArg(bstrName), out}), S_OK);
  EXPECT_EQ(bstrOut.Str(), u"0");

  CComBSTR bstrDefault(u"given");
  out.pbstrVal = bstrOut.Receive();
  ASSERT_EQ(
      Call(u"GetAttributeBSTR", DISPATCH_METHOD, {BstrArg(bstrName), out, BstrArg(bstrDefault)}),
      S_OK);
  EXPECT_EQ(bstrOut.Str(), u"given");

  CComBSTR bstrValue(u"stored");
  ASSERT_EQ(Call(u"SetAttributeBSTR", DISPATCH_METHOD, {BstrArg(bstrName), BstrArg(bstrValue)}),
            S_OK);
  out.pbstrVal = bstrOut.Receive();
  ASSERT_EQ(Call(u"GetAttributeBSTR", DISPATCH_METHOD, {BstrArg(bstrName), out}), S_OK);
  EXPECT_EQ(bstrOut.Str(), u"stored");
}

TEST_F(UploadListDispatchTest, GetAttributeIntOmittedDefaultIsZero) {
  CComBSTR bstrName(u"Status");
  INT nValue = 99;
  VARIANT out;
  VariantInit(&out);
  out.vt = VT_BYREF | VT_INT;
  out.pintVal = &nValue;
  EXPECT_TRUE(SUCCEEDED(Call(u"GetAttributeInt", DISPATCH_METHOD, {BstrArg(bstrName), out})));
  EXPECT_EQ(nValue, 0);

  VARIANT value;
  VariantInit(&value);
  value.vt = VT_INT;
  value.intVal = 301;
  ASSERT_EQ(Call(u"SetAttributeInt", DISPATCH_METHOD, {BstrArg(bstrName), value}), S_OK);
  ASSERT_EQ(Call(u"GetAttributeInt", DISPATCH_METHOD, {BstrArg(bstrName), out, LongArg(7)}), S_OK);
  EXPECT_EQ(nValue, 301);
}

TEST_F(UploadListDispatchTest, PropertiesGetAndPutLateBound) {
  ASSERT_EQ(Call(u"ListIndex", DISPATCH_PROPERTYPUT, {LongArg(5)}), S_OK);
  CComVariant result;
  ASSERT_EQ(Call(u"ListIndex", DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 5);

  CComBSTR bstrName(u"Shown");
  ASSERT_EQ(Call(u"Name", DISPATCH_PROPERTYPUT, {BstrArg(bstrName)}), S_OK);
  result.Clear();
  ASSERT_EQ(Call(u"Name", DISPATCH_PROPERTYGET, {}, &result), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(Platform::WString(result.bstrVal, SysStringLen(result.bstrVal)), u"Shown");

  CComBSTR bstrId(u"child");
  result.Clear();
  ASSERT_EQ(Call(u"AddItemEx", DISPATCH_METHOD, {BstrArg(bstrId)}, &result), S_OK);
  ASSERT_EQ(result.vt, VT_DISPATCH);
  EXPECT_TRUE(ComSameObject(result.pdispVal, ChildAt(m_spRoot, 0)));

  CComVariant child;
  ASSERT_EQ(Call(u"Child", DISPATCH_PROPERTYGET, {LongArg(0)}, &child), S_OK);
  ASSERT_EQ(child.vt, VT_DISPATCH);
  EXPECT_TRUE(ComSameObject(child.pdispVal, result.pdispVal));
  CComVariant count;
  ASSERT_EQ(Call(u"ChildCount", DISPATCH_PROPERTYGET, {}, &count), S_OK);
  EXPECT_EQ(count.lVal, 1);
}

TEST_F(UploadListDispatchTest, FailuresArriveAsExceptions) {
  VARIANT none;
  VariantInit(&none);
  none.vt = VT_DISPATCH;
  none.pdispVal = nullptr;
  EXPECT_EQ(Call(u"AddChild", DISPATCH_METHOD, {none}), DISP_E_EXCEPTION);
  EXPECT_EQ(m_hrException, E_INVALIDARG);
  EXPECT_EQ(Call(u"ChildCount", DISPATCH_PROPERTYPUT, {LongArg(3)}), DISP_E_EXCEPTION);
  EXPECT_EQ(m_hrException, E_NOTIMPL);
}

// ---------------------------------------------------------------------------------------------
// The class object and aggregation.

// A minimal outer object holding a node's inner unknown.
class COuter final : public IUnknown {
 public:
  HRESULT Aggregate(IClassFactory* pFactory, REFIID riid) {
    return pFactory->CreateInstance(this, riid, reinterpret_cast<void**>(m_spInner.Receive()));
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IidOf<IUnknown>()) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    if (!m_spInner) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return m_spInner->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_nRef; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG n = --m_nRef;
    if (n == 0) delete this;
    return n;
  }
  ULONG RefCount() const { return m_nRef; }
  static int s_nLive;

  COuter() { ++s_nLive; }

 private:
  ~COuter() { --s_nLive; }
  ULONG m_nRef = 1;
  CComPtr<IUnknown> m_spInner;
};
int COuter::s_nLive = 0;

class UploadListClassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_nLiveAtStart = CUploadList::LiveCount();
    ASSERT_EQ(CUploadList::CreateClassObject(IidOf<IClassFactory>(),
                                             reinterpret_cast<void**>(m_spFactory.Receive())),
              S_OK);
  }
  void TearDown() override {
    m_spFactory = nullptr;
    EXPECT_EQ(CUploadList::LiveCount(), m_nLiveAtStart);
    EXPECT_EQ(COuter::s_nLive, 0);
  }

  long m_nLiveAtStart = 0;
  CComPtr<IClassFactory> m_spFactory;
};

TEST_F(UploadListClassTest, EachCreateInstanceMakesANewNode) {
  CComPtr<IUploadList> spA;
  CComPtr<IUploadList> spB;
  ASSERT_EQ(m_spFactory->CreateInstance(nullptr, IidOf<IUploadList>(),
                                        reinterpret_cast<void**>(spA.Receive())),
            S_OK);
  ASSERT_EQ(m_spFactory->CreateInstance(nullptr, IidOf<IUploadList>(),
                                        reinterpret_cast<void**>(spB.Receive())),
            S_OK);
  EXPECT_FALSE(ComSameObject(spA, spB));
  EXPECT_EQ(CUploadList::LiveCount(), m_nLiveAtStart + 2);
  // Objects held by clients keep the module loaded.
  EXPECT_GE(ModuleLockCount(), 2);
  CComPtr<IDispatch> spDisp = ComQuery<IDispatch>(spA);
  EXPECT_TRUE(ComSameObject(spDisp, spA));
}

TEST_F(UploadListClassTest, AggregatedNodeDelegatesToOuter) {
  COuter* pOuter = new COuter();
  ASSERT_EQ(pOuter->Aggregate(m_spFactory, IidOf<IUnknown>()), S_OK);
  EXPECT_EQ(CUploadList::LiveCount(), m_nLiveAtStart + 1);
  {
    CComPtr<IUploadList> spList = ComQuery<IUploadList>(pOuter);
    ASSERT_TRUE(spList);
    EXPECT_EQ(pOuter->RefCount(), 2u);  // the inner interface counts on the outer object
    CComPtr<IUnknown> spIdentity = ComQuery<IUnknown>(spList);
    EXPECT_EQ(spIdentity.Get(), static_cast<IUnknown*>(pOuter));

    // Children link to the outer object's identity.
    ASSERT_EQ(spList->AddItem(CComBSTR(u"c")), S_OK);
    CComPtr<IDispatch> spParent;
    ASSERT_EQ(ChildAt(spList, 0)->get_Parent(spParent.Receive()), S_OK);
    EXPECT_TRUE(ComSameObject(spParent, pOuter));
    spParent = nullptr;
    spList->Internal_ClearAll();
  }
  EXPECT_EQ(pOuter->RefCount(), 1u);
  pOuter->Release();  // frees the inner node too; the fixture checks
}

TEST_F(UploadListClassTest, AggregationMustAskForIUnknown) {
  COuter* pOuter = new COuter();
  EXPECT_EQ(pOuter->Aggregate(m_spFactory, IidOf<IUploadList>()), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CUploadList::LiveCount(), m_nLiveAtStart);
  pOuter->Release();
}

}  // namespace
