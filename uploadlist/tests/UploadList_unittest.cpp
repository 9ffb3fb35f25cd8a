/*
 * Tests the tree node directly through IUploadList, late-bound through IDispatch, and through its
 * class object and aggregation. The main fixture notes the number of live nodes, gives the test a
 * fresh root, then clears the root and expects the number back, so a leaked node or an uncut cycle
 * fails the test that caused it. Small helpers turn getters into values to compare. Tests that let
 * go of the root or build cycles elsewhere must cut those links themselves before they end.
 */
#include "uploadlist/UploadList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/NXData.h"
#include "platform/ComBstr.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/ComVariant.h"

namespace {

// The node arrives with one reference, which the smart pointer owns. A failure is only recorded,
// so null can come back.
CComPtr<IUploadList> NewNode() {
  CComPtr<IUploadList> sp;
  EXPECT_EQ(CUploadList::CreateNode(sp.Receive()), S_OK);
  return sp;
}

CComPtr<IUploadList> AsList(IDispatch* pDisp) { return ComQuery<IUploadList>(pDisp); }

// The index must be in range: get_Child answers S_FALSE otherwise, which counts as a failure here.
// The returned pointer holds a reference of its own.
CComPtr<IUploadList> ChildAt(IUploadList* pList, LONG nIndex) {
  CComPtr<IDispatch> spDisp;
  EXPECT_EQ(pList->get_Child(nIndex, spDisp.Receive()), S_OK);
  return AsList(spDisp);
}

Platform::WString IdOf(IUploadList* pList) {
  // Has to start out null, because get_UploadID writes nothing for an empty id.
  CComBSTR bstr;
  pList->get_UploadID(bstr.Receive());
  return bstr.Str();
}

Platform::WString NameOf(IUploadList* pList) {
  CComBSTR bstr;
  pList->get_Name(bstr.Receive());
  return bstr.Str();
}

LONG ListIndexOf(IUploadList* pList) {
  // A value that no test assigns, so a getter that returned S_OK without writing would show up.
  LONG n = -100;
  EXPECT_EQ(pList->get_ListIndex(&n), S_OK);
  return n;
}

LONG CountOf(IUploadList* pList) {
  LONG n = -1;
  EXPECT_EQ(pList->get_ChildCount(&n), S_OK);
  return n;
}

std::vector<Platform::WString> ChildIds(IUploadList* pList) {
  std::vector<Platform::WString> ids;
  ids.reserve(static_cast<std::size_t>(CountOf(pList)));
  for (LONG i = 0; i < CountOf(pList); ++i) ids.push_back(IdOf(ChildAt(pList, i)));
  return ids;
}

// Reads the index stored in each child, which can differ from its position after AddChild or
// put_ListIndex.
std::vector<LONG> ChildIndices(IUploadList* pList) {
  std::vector<LONG> indices;
  indices.reserve(static_cast<std::size_t>(CountOf(pList)));
  for (LONG i = 0; i < CountOf(pList); ++i) indices.push_back(ListIndexOf(ChildAt(pList, i)));
  return indices;
}

CComPtr<IUploadList> Find(IUploadList* pList, const OLECHAR* pszId) {
  CComPtr<IDispatch> spDisp;
  // Passing 0 for bCreate makes this a pure lookup. An unknown id is still S_OK and leaves spDisp
  // null, so callers test the result for null.
  EXPECT_EQ(pList->GetUploadList(CComBSTR(pszId), 0, spDisp.Receive()), S_OK);
  return AsList(spDisp);
}

// Every test cuts its tree and must leave no node behind.
class UploadListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the root exists, so the balance checked in TearDown includes the root itself.
    m_nLiveAtStart = CUploadList::LiveCount();
    m_spRoot = NewNode();
    // A fatal failure in SetUp keeps the test body from running with a null root.
    ASSERT_TRUE(m_spRoot);
  }
  void TearDown() override {
    // Children hold counted references to the root, so releasing it alone would leave the cycle
    // alive. The null check is for a test that lets go of the root itself.
    if (m_spRoot) m_spRoot->Internal_ClearAll();
    m_spRoot = nullptr;
    EXPECT_EQ(CUploadList::LiveCount(), m_nLiveAtStart);
  }
  void AddItems(std::initializer_list<const OLECHAR*> ids) {
    // A failed assertion leaves only this helper; the calling test goes on.
    for (const OLECHAR* psz : ids) ASSERT_EQ(m_spRoot->AddItem(CComBSTR(psz)), S_OK);
  }

  long m_nLiveAtStart = 0;
  CComPtr<IUploadList> m_spRoot;
};

TEST_F(UploadListTest, ChildOutOfRangeGivesSFalseAndLeavesOutUntouched) {
  AddItems({OLESTR("a"), OLESTR("b")});
  // With two children the valid indices are 0 and 1, so these are one below, the first past the
  // end and one far beyond.
  for (LONG nIndex : {-1, 2, 100}) {
    // Serves only as a recognisable address and is never called through; finding it unchanged
    // proves that nothing was written.
    IDispatch* pSentinel = reinterpret_cast<IDispatch*>(&nIndex);
    IDispatch* pOut = pSentinel;
    EXPECT_EQ(m_spRoot->get_Child(nIndex, &pOut), S_FALSE) << nIndex;
    EXPECT_EQ(pOut, pSentinel) << nIndex;
  }
  // The last valid index still works, which pins the limit from the other side.
  EXPECT_EQ(IdOf(ChildAt(m_spRoot, 1)), OLESTR("b"));
}

TEST_F(UploadListTest, AddItemLinksChildToParent) {
  // A depth other than zero shows that the child's depth is derived from the parent: 3 + 1 = 4.
  ASSERT_EQ(m_spRoot->put_Depth(3), S_OK);
  AddItems({OLESTR("a")});
  CComPtr<IUploadList> spChild = ChildAt(m_spRoot, 0);
  EXPECT_EQ(ListIndexOf(spChild), 0);
  LONG nDepth = 0;
  EXPECT_EQ(spChild->get_Depth(&nDepth), S_OK);
  EXPECT_EQ(nDepth, 4);
  CComPtr<IDispatch> spParent;
  EXPECT_EQ(spChild->get_Parent(spParent.Receive()), S_OK);
  // Compares COM identity, because the two pointers are of different interface types.
  EXPECT_TRUE(ComSameObject(spParent, m_spRoot));
  EXPECT_TRUE(ComSameObject(Find(m_spRoot, OLESTR("a")), spChild));

  AddItems({OLESTR("b")});
  // AddItem numbers from zero by position, unlike AddChild.
  EXPECT_EQ(ChildIndices(m_spRoot), (std::vector<LONG>{0, 1}));
}

TEST_F(UploadListTest, AddItemWithDuplicateIdIndexesTheNewerNode) {
  AddItems({OLESTR("a"), OLESTR("a")});
  EXPECT_EQ(CountOf(m_spRoot), 2);
  // Both nodes stay in the list, but the second AddItem overwrote the index entry.
  EXPECT_TRUE(ComSameObject(Find(m_spRoot, OLESTR("a")), ChildAt(m_spRoot, 1)));
}

TEST_F(UploadListTest, AddItemExHandsOutTheNewChild) {
  CComPtr<IDispatch> spItem;
  ASSERT_EQ(m_spRoot->AddItemEx(CComBSTR(OLESTR("x")), spItem.Receive()), S_OK);
  // The node handed out is the one in the list, not a copy.
  EXPECT_TRUE(ComSameObject(spItem, ChildAt(m_spRoot, 0)));
  // The child is added before the missing out pointer is noticed.
  EXPECT_EQ(m_spRoot->AddItemEx(CComBSTR(OLESTR("y")), nullptr), E_POINTER);
  EXPECT_EQ(ChildIds(m_spRoot), (std::vector<Platform::WString>{OLESTR("x"), OLESTR("y")}));
}

TEST_F(UploadListTest, NullIdIsTheEmptyIndexKey) {
  ASSERT_EQ(m_spRoot->AddItem(nullptr), S_OK);
  CComPtr<IUploadList> spChild = ChildAt(m_spRoot, 0);
  BSTR bstrOut = nullptr;
  EXPECT_EQ(spChild->get_UploadID(&bstrOut), S_OK);
  // The getter left the pointer as it was.
  EXPECT_EQ(bstrOut, nullptr);
  // GetUploadList ignores an empty id; the entry is still reachable by name.
  CComPtr<IDispatch> spFound;
  // Creation is asked for, yet nothing is added: the empty id is turned away before the lookup.
  EXPECT_EQ(m_spRoot->GetUploadList(CComBSTR(OLESTR("")), 1, spFound.Receive()), S_OK);
  EXPECT_FALSE(spFound);
  EXPECT_EQ(CountOf(m_spRoot), 1);
  CComPtr<IUploadList> spTaken;
  // GetChildAndRemove refuses only a null name, so the empty text reaches the index and matches
  // the child added with a null id.
  EXPECT_EQ(m_spRoot->GetChildAndRemove(CComBSTR(OLESTR("")), spTaken.Receive()), S_OK);
  EXPECT_TRUE(ComSameObject(spTaken, spChild));
  EXPECT_EQ(CountOf(m_spRoot), 0);
  spTaken->Internal_ClearAll();
}

TEST_F(UploadListTest, RemovedNullIdChildLeavesNoIndexEntry) {
  ASSERT_EQ(m_spRoot->AddItem(nullptr), S_OK);
  {
    // The inner scope drops this reference, so the node is really freed before the lookup that
    // follows.
    CComPtr<IUploadList> spChild = ChildAt(m_spRoot, 0);
    ASSERT_EQ(m_spRoot->RemoveItem(spChild), S_OK);
  }
  // The node is gone; an entry left under "" would hand out freed memory.
  CComPtr<IUploadList> spTaken;
  EXPECT_EQ(m_spRoot->GetChildAndRemove(CComBSTR(OLESTR("")), spTaken.Receive()), S_OK);
  EXPECT_FALSE(spTaken);
}

TEST_F(UploadListTest, InsertItemPositions) {
  AddItems({OLESTR("a"), OLESTR("b")});
  CComPtr<IDispatch> spItem;
  // Inserting in the middle has to move b from index 1 to 2.
  ASSERT_EQ(m_spRoot->InsertItem(1, CComBSTR(OLESTR("m")), spItem.Receive()), S_OK);
  EXPECT_TRUE(ComSameObject(spItem, Find(m_spRoot, OLESTR("m"))));
  EXPECT_EQ(ChildIds(m_spRoot),
            (std::vector<Platform::WString>{OLESTR("a"), OLESTR("m"), OLESTR("b")}));
  EXPECT_EQ(ChildIndices(m_spRoot), (std::vector<LONG>{0, 1, 2}));

  // Gives back the first inserted child before the pointer is used again.
  spItem = nullptr;
  // Position 3 equals the number of children, the highest one allowed, and acts as an append.
  ASSERT_EQ(m_spRoot->InsertItem(3, CComBSTR(OLESTR("end")), spItem.Receive()), S_OK);
  EXPECT_EQ(ChildIds(m_spRoot),
            (std::vector<Platform::WString>{OLESTR("a"), OLESTR("m"), OLESTR("b"), OLESTR("end")}));
  EXPECT_EQ(ListIndexOf(AsList(spItem)), 3);

  // With four children, 5 lies past the append position and -1 below the start. Both are ignored
  // with S_OK, so only the untouched out pointer and the count tell that nothing happened.
  for (LONG nPos : {5, -1}) {
    IDispatch* pSentinel = reinterpret_cast<IDispatch*>(&nPos);
    IDispatch* pOut = pSentinel;
    EXPECT_EQ(m_spRoot->InsertItem(nPos, CComBSTR(OLESTR("no")), &pOut), S_OK);
    EXPECT_EQ(pOut, pSentinel);
  }
  EXPECT_EQ(CountOf(m_spRoot), 4);
  EXPECT_FALSE(Find(m_spRoot, OLESTR("no")));
}

TEST_F(UploadListTest, MoveItemRenumbersMovedRange) {
  struct Case {
    LONG nSrc;
    LONG nDst;
    std::vector<Platform::WString> order;
  };
  // The first three cases move a child, for example 0 to 2 turns X, Y, Z into Y, Z, X. The last
  // three must change nothing: equal indices, a target equal to the count, and a negative source.
  const Case cases[] = {
      {0, 2, {OLESTR("Y"), OLESTR("Z"), OLESTR("X")}},
      {2, 0, {OLESTR("Z"), OLESTR("X"), OLESTR("Y")}},
      {1, 2, {OLESTR("X"), OLESTR("Z"), OLESTR("Y")}},
      {2, 2, {OLESTR("X"), OLESTR("Y"), OLESTR("Z")}},
      {0, 3, {OLESTR("X"), OLESTR("Y"), OLESTR("Z")}},
      {-1, 1, {OLESTR("X"), OLESTR("Y"), OLESTR("Z")}},
  };
  for (const Case& c : cases) {
    // Each case starts from a new X, Y, Z, so the order left by one case cannot affect the next.
    ASSERT_EQ(m_spRoot->RemoveAll(), S_OK);
    AddItems({OLESTR("X"), OLESTR("Y"), OLESTR("Z")});
    EXPECT_EQ(m_spRoot->MoveItem(c.nSrc, c.nDst), S_OK);
    EXPECT_EQ(ChildIds(m_spRoot), c.order) << c.nSrc << "->" << c.nDst;
    // Whatever the move, the stored indices must match the positions again.
    EXPECT_EQ(ChildIndices(m_spRoot), (std::vector<LONG>{0, 1, 2})) << c.nSrc << "->" << c.nDst;
  }
}

TEST_F(UploadListTest, MoveItemLeavesIndicesOutsideTheRange) {
  AddItems({OLESTR("A"), OLESTR("B"), OLESTR("C"), OLESTR("D")});
  // A marker in the last child: renumbering the whole list would overwrite it with 3.
  ChildAt(m_spRoot, 3)->put_ListIndex(77);
  // Only positions 0 and 1 lie in the moved range.
  ASSERT_EQ(m_spRoot->MoveItem(0, 1), S_OK);
  EXPECT_EQ(ChildIds(m_spRoot),
            (std::vector<Platform::WString>{OLESTR("B"), OLESTR("A"), OLESTR("C"), OLESTR("D")}));
  EXPECT_EQ(ChildIndices(m_spRoot), (std::vector<LONG>{0, 1, 2, 77}));
}

TEST_F(UploadListTest, AddChildAppendsWithoutAdoptingTheNode) {
  // A second owner, so the child already has a parent and a depth when the root lists it.
  CComPtr<IUploadList> spOther = NewNode();
  ASSERT_EQ(spOther->AddItem(CComBSTR(OLESTR("c"))), S_OK);
  CComPtr<IUploadList> spChild = ChildAt(spOther, 0);

  ASSERT_EQ(m_spRoot->AddChild(spChild), S_OK);
  EXPECT_EQ(ListIndexOf(spChild), 1);  // one past its position, even on an empty node
  CComPtr<IDispatch> spParent;
  EXPECT_EQ(spChild->get_Parent(spParent.Receive()), S_OK);
  // The root now lists the child, but its parent link still leads to spOther.
  EXPECT_TRUE(ComSameObject(spParent, spOther));
  LONG nDepth = 0;
  spChild->get_Depth(&nDepth);
  // The depth comes from spOther at depth 0, not from the root.
  EXPECT_EQ(nDepth, 1);
  EXPECT_TRUE(ComSameObject(Find(m_spRoot, OLESTR("c")), spChild));

  // A second node with the same id is appended but the index keeps the first.
  CComPtr<IUploadList> spSame = NewNode();
  spSame->put_UploadID(CComBSTR(OLESTR("c")));
  ASSERT_EQ(m_spRoot->AddChild(spSame), S_OK);
  // The list held one child before the call, and AddChild stores that size plus one.
  EXPECT_EQ(ListIndexOf(spSame), 2);
  EXPECT_TRUE(ComSameObject(Find(m_spRoot, OLESTR("c")), spChild));

  CComPtr<IUploadList> spNoId = NewNode();
  // A node without an id is refused with E_FAIL, a null pointer with E_INVALIDARG; the count below
  // shows that neither was added.
  EXPECT_EQ(m_spRoot->AddChild(spNoId), E_FAIL);
  EXPECT_EQ(m_spRoot->AddChild(nullptr), E_INVALIDARG);
  EXPECT_EQ(CountOf(m_spRoot), 2);

  // Breaks the cycle between spOther and its child. The child is emptied with it while the root
  // still lists it.
  spOther->Internal_ClearAll();
}

TEST_F(UploadListTest, GetUploadListFindsOrCreates) {
  // The fixture's address is used as a marker for an out pointer that must not be written.
  IDispatch* pSentinel = reinterpret_cast<IDispatch*>(this);
  IDispatch* pOut = pSentinel;
  // Absent and not to be created: S_OK, with the out pointer left alone.
  EXPECT_EQ(m_spRoot->GetUploadList(CComBSTR(OLESTR("missing")), 0, &pOut), S_OK);
  EXPECT_EQ(pOut, pSentinel);
  // A null id creates nothing even though creation is asked for.
  EXPECT_EQ(m_spRoot->GetUploadList(nullptr, 1, &pOut), S_OK);
  EXPECT_EQ(pOut, pSentinel);
  EXPECT_EQ(CountOf(m_spRoot), 0);

  // Shows that a child made through GetUploadList gets its depth as with AddItem: 2 + 1 = 3.
  ASSERT_EQ(m_spRoot->put_Depth(2), S_OK);
  CComPtr<IDispatch> spCreated;
  ASSERT_EQ(m_spRoot->GetUploadList(CComBSTR(OLESTR("new")), 1, spCreated.Receive()), S_OK);
  ASSERT_TRUE(spCreated);
  EXPECT_EQ(IdOf(AsList(spCreated)), OLESTR("new"));
  LONG nDepth = 0;
  AsList(spCreated)->get_Depth(&nDepth);
  EXPECT_EQ(nDepth, 3);
  EXPECT_EQ(CountOf(m_spRoot), 1);

  CComPtr<IDispatch> spAgain;
  // Creation is asked for again, but the id now exists, so the same node comes back and the count
  // stays at one.
  ASSERT_EQ(m_spRoot->GetUploadList(CComBSTR(OLESTR("new")), 1, spAgain.Receive()), S_OK);
  EXPECT_TRUE(ComSameObject(spAgain, spCreated));
  EXPECT_EQ(CountOf(m_spRoot), 1);
}

TEST_F(UploadListTest, GetUploadListSearchesOnlyTheIndex) {
  AddItems({OLESTR("a")});
  // Removes the index entry only. The child is still listed and its UploadID is still "a", yet the
  // lookup below fails because it never reads the children.
  ASSERT_EQ(m_spRoot->Internal_RemoveChannelID(CComBSTR(OLESTR("a"))), S_OK);
  EXPECT_FALSE(Find(m_spRoot, OLESTR("a")));
  // An entry may name a child under any name, but only a child: a null one is refused.
  CComPtr<IUploadList> spChild = ChildAt(m_spRoot, 0);
  // The name given here need not match the child's UploadID.
  ASSERT_EQ(m_spRoot->Internal_AddChannelID(CComBSTR(OLESTR("alias")), spChild), S_OK);
  EXPECT_TRUE(ComSameObject(Find(m_spRoot, OLESTR("alias")), spChild));
  EXPECT_EQ(m_spRoot->Internal_AddChannelID(CComBSTR(OLESTR("none")), nullptr), E_INVALIDARG);
  IDispatch* pOut = reinterpret_cast<IDispatch*>(this);
  // The refused call must not have left an entry with a null node behind.
  EXPECT_EQ(m_spRoot->GetUploadList(CComBSTR(OLESTR("none")), 0, &pOut), S_OK);
  EXPECT_EQ(pOut, reinterpret_cast<IDispatch*>(this));
  EXPECT_EQ(CountOf(m_spRoot), 1);
  // Empty names are ignored.
  EXPECT_EQ(m_spRoot->Internal_AddChannelID(CComBSTR(OLESTR("")), spChild), S_OK);
  EXPECT_EQ(m_spRoot->Internal_RemoveChannelID(nullptr), S_OK);
}

TEST_F(UploadListTest, RemoveItemEmptiesNodeButKeepsUploadID) {
  AddItems({OLESTR("a"), OLESTR("b"), OLESTR("c")});
  CComPtr<IUploadList> spB = ChildAt(m_spRoot, 1);
  // Gives the node a name, a video id, an attribute and a child, so that the clearing done by
  // RemoveItem can be seen in each of them.
  spB->put_Name(CComBSTR(OLESTR("Bee")));
  spB->put_VideoId(CComBSTR(OLESTR("vid")));
  spB->SetAttributeInt(CComBSTR(OLESTR("Status")), 300);
  spB->AddItem(CComBSTR(OLESTR("grandchild")));
  // Differs from the depth of 1 that AddItem set, so keeping it cannot be confused with setting it
  // anew.
  spB->put_Depth(9);

  ASSERT_EQ(m_spRoot->RemoveItem(spB), S_OK);
  EXPECT_EQ(ChildIds(m_spRoot), (std::vector<Platform::WString>{OLESTR("a"), OLESTR("c")}));
  // c moved up from index 2 to 1.
  EXPECT_EQ(ChildIndices(m_spRoot), (std::vector<LONG>{0, 1}));
  EXPECT_FALSE(Find(m_spRoot, OLESTR("b")));

  // The local reference keeps the removed node alive. Its UploadID survives the clearing, while
  // name, video id and children do not.
  EXPECT_EQ(IdOf(spB), OLESTR("b"));
  EXPECT_EQ(NameOf(spB), OLESTR(""));
  CComBSTR bstrVid;
  spB->get_VideoId(bstrVid.Receive());
  EXPECT_EQ(bstrVid.Str(), OLESTR(""));
  EXPECT_EQ(CountOf(spB), 0);
  INT nStatus = 0;
  // The cleared node has a new, empty store, so the attribute is absent and the default -1 comes
  // back with S_FALSE.
  EXPECT_EQ(spB->GetAttributeInt(CComBSTR(OLESTR("Status")), &nStatus, -1), S_FALSE);
  EXPECT_EQ(nStatus, -1);
  CComPtr<IDispatch> spParent;
  EXPECT_EQ(spB->get_Parent(spParent.Receive()), S_FALSE);
  LONG nDepth = 0;
  spB->get_Depth(&nDepth);
  EXPECT_EQ(nDepth, 9);

  // Not a child, or not a node at all.
  CComPtr<IUploadList> spStranger = NewNode();
  // A node that is not in the list is no error, whereas a null pointer is.
  EXPECT_EQ(m_spRoot->RemoveItem(spStranger), S_OK);
  EXPECT_EQ(m_spRoot->RemoveItem(nullptr), E_INVALIDARG);
  EXPECT_EQ(CountOf(m_spRoot), 2);
}

TEST_F(UploadListTest, OldUploadIDStaysInParentIndex) {
  AddItems({OLESTR("old")});
  CComPtr<IUploadList> spChild = ChildAt(m_spRoot, 0);
  // Setting the id reports it to the parent, which accepts it because the node is its child.
  ASSERT_EQ(spChild->put_UploadID(CComBSTR(OLESTR("new"))), S_OK);
  // Renaming adds an entry and leaves the old one, so both ids lead to the same node.
  EXPECT_TRUE(ComSameObject(Find(m_spRoot, OLESTR("old")), spChild));
  EXPECT_TRUE(ComSameObject(Find(m_spRoot, OLESTR("new")), spChild));

  // Once removed the node is found under neither id, so no entry outlives it.
  ASSERT_EQ(m_spRoot->RemoveItem(spChild), S_OK);
  // Frees the node, so an entry left in the index would now point at released memory.
  spChild = nullptr;
  EXPECT_FALSE(Find(m_spRoot, OLESTR("old")));
  EXPECT_FALSE(Find(m_spRoot, OLESTR("new")));
}

TEST_F(UploadListTest, GetChildAndRemoveKeepsParentAndAttributes) {
  AddItems({OLESTR("a"), OLESTR("b"), OLESTR("c")});
  // Attribute and name are there to show that, unlike RemoveItem, this call hands the child out
  // with its content intact.
  ChildAt(m_spRoot, 0)->SetAttributeBSTR(CComBSTR(OLESTR("Md5")), CComBSTR(OLESTR("abc")));
  ChildAt(m_spRoot, 0)->put_Name(CComBSTR(OLESTR("first")));

  CComPtr<IUploadList> spTaken;
  ASSERT_EQ(m_spRoot->GetChildAndRemove(CComBSTR(OLESTR("a")), spTaken.Receive()), S_OK);
  ASSERT_TRUE(spTaken);
  EXPECT_EQ(ChildIds(m_spRoot), (std::vector<Platform::WString>{OLESTR("b"), OLESTR("c")}));
  EXPECT_EQ(ChildIndices(m_spRoot), (std::vector<LONG>{0, 1}));
  EXPECT_FALSE(Find(m_spRoot, OLESTR("a")));

  CComPtr<IDispatch> spParent;
  EXPECT_EQ(spTaken->get_Parent(spParent.Receive()), S_OK);
  // The link to the former parent is kept, although the parent no longer lists the child.
  EXPECT_TRUE(ComSameObject(spParent, m_spRoot));
  CComBSTR bstrMd5;
  EXPECT_EQ(spTaken->GetAttributeBSTR(CComBSTR(OLESTR("Md5")), bstrMd5.Receive(), nullptr), S_OK);
  EXPECT_EQ(bstrMd5.Str(), OLESTR("abc"));
  EXPECT_EQ(NameOf(spTaken), OLESTR("first"));

  // Starts as a borrowed, non-null pointer, so the null afterwards proves that the call clears it
  // when the name is not found.
  IUploadList* pOut = spTaken;
  EXPECT_EQ(m_spRoot->GetChildAndRemove(CComBSTR(OLESTR("a")), &pOut), S_OK);
  EXPECT_EQ(pOut, nullptr);
  // Both null arguments are refused before the list is touched, as the count of two confirms.
  EXPECT_EQ(m_spRoot->GetChildAndRemove(nullptr, &pOut), E_INVALIDARG);
  EXPECT_EQ(m_spRoot->GetChildAndRemove(CComBSTR(OLESTR("b")), nullptr), E_INVALIDARG);
  EXPECT_EQ(CountOf(m_spRoot), 2);

  spTaken->Internal_ClearAll();  // it still holds its parent
}

// The index holds no references, so an entry naming a node outside the list would outlive it.
// Each way a client could plant one; the id must stay absent while the node lives and after it
// is freed.
TEST_F(UploadListTest, IdOfANodeOutsideTheListNeverEntersTheIndex) {
  struct Case {
    const char* pszPath;
    // Returns the node that tried to enter "b" in the index; only the caller holds it.
    CComPtr<IUploadList> (*plant)(IUploadList* pRoot);
  };
  const Case cases[] = {
      {"child taken out, then renamed",
       [](IUploadList* pRoot) {
         // Created as a proper child, then taken out below, which leaves its parent link to the
         // root.
         EXPECT_EQ(pRoot->AddItem(CComBSTR(OLESTR("a"))), S_OK);
         CComPtr<IUploadList> spTaken;
         EXPECT_EQ(pRoot->GetChildAndRemove(CComBSTR(OLESTR("a")), spTaken.Receive()), S_OK);
         if (spTaken) {
           // The new id is reported to the root, which refuses it because the node is no longer in
           // its list. The setter still succeeds.
           EXPECT_EQ(spTaken->put_UploadID(CComBSTR(OLESTR("b"))), S_OK);
         }
         return spTaken;
       }},
      {"free node given the list as parent, then named",
       [](IUploadList* pRoot) {
         CComPtr<IUploadList> spFree = NewNode();
         // Sets the link upward only; the root's list does not gain the node.
         EXPECT_EQ(spFree->put_Parent(pRoot), S_OK);
         EXPECT_EQ(spFree->put_UploadID(CComBSTR(OLESTR("b"))), S_OK);
         return spFree;
       }},
      {"node the list does not hold, entered directly",
       [](IUploadList* pRoot) {
         CComPtr<IUploadList> spStranger = NewNode();
         // The one path where the caller sees the refusal itself, since no setter stands between
         // to ignore it.
         EXPECT_EQ(pRoot->Internal_AddChannelID(CComBSTR(OLESTR("b")), spStranger), E_INVALIDARG);
         return spStranger;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszPath);
    // Clears what the previous case left, including the "b" created at its end.
    ASSERT_EQ(m_spRoot->RemoveAll(), S_OK);
    AddItems({OLESTR("keep")});
    CComPtr<IUploadList> spNode = c.plant(m_spRoot);
    ASSERT_TRUE(spNode);
    // Checked while the node is alive, and again below once it has been freed.
    EXPECT_FALSE(Find(m_spRoot, OLESTR("b")));

    // Drops the only reference; the node in turn releases its link to the root, if it has one.
    spNode = nullptr;
    EXPECT_EQ(CUploadList::LiveCount(), m_nLiveAtStart + 2);  // the root and "keep": it is freed
    EXPECT_FALSE(Find(m_spRoot, OLESTR("b")));
    // Starts as a marker and must become null, because GetChildAndRemove clears its out pointer
    // before searching.
    IUploadList* pTaken = reinterpret_cast<IUploadList*>(this);
    EXPECT_EQ(m_spRoot->GetChildAndRemove(CComBSTR(OLESTR("b")), &pTaken), S_OK);
    EXPECT_EQ(pTaken, nullptr);

    // Absent, so it can be created afresh; the rest of the index is intact.
    CComPtr<IDispatch> spCreated;
    ASSERT_EQ(m_spRoot->GetUploadList(CComBSTR(OLESTR("b")), 1, spCreated.Receive()), S_OK);
    // The new child is appended after "keep".
    EXPECT_EQ(ChildIds(m_spRoot), (std::vector<Platform::WString>{OLESTR("keep"), OLESTR("b")}));
    EXPECT_TRUE(ComSameObject(spCreated, ChildAt(m_spRoot, 1)));
    EXPECT_TRUE(ComSameObject(Find(m_spRoot, OLESTR("keep")), ChildAt(m_spRoot, 0)));
  }
}

// Two children share an id. Removing the one the entry does not name must leave the entry;
// removing the one it names must erase it.
TEST_F(UploadListTest, RemovingOneOfTwoChildrenWithTheSameIdKeepsTheOtherListed) {
  struct Case {
    const char* pszHow;
    bool bSecondByAddChild;  // AddChild keeps the first in the index, AddItem names the newer
  };
  for (const Case& c : {Case{"second by AddItem", false}, Case{"second by AddChild", true}}) {
    SCOPED_TRACE(c.pszHow);
    ASSERT_EQ(m_spRoot->RemoveAll(), S_OK);
    AddItems({OLESTR("a")});
    CComPtr<IUploadList> spFirst = ChildAt(m_spRoot, 0);
    if (c.bSecondByAddChild) {
      CComPtr<IUploadList> spNode = NewNode();
      // AddChild refuses a node without an id, so it is named first.
      spNode->put_UploadID(CComBSTR(OLESTR("a")));
      ASSERT_EQ(m_spRoot->AddChild(spNode), S_OK);
    } else {
      AddItems({OLESTR("a")});
    }
    CComPtr<IUploadList> spSecond = ChildAt(m_spRoot, 1);
    CComPtr<IUploadList> spListed = c.bSecondByAddChild ? spFirst : spSecond;
    CComPtr<IUploadList> spUnlisted = c.bSecondByAddChild ? spSecond : spFirst;
    // Makes sure that the entry names the expected child before either one is removed; the checks
    // that follow mean nothing otherwise.
    ASSERT_TRUE(ComSameObject(Find(m_spRoot, OLESTR("a")), spListed));

    // The removed child carries the id "a" too, so erasing by id instead of by node would lose the
    // other child's entry.
    ASSERT_EQ(m_spRoot->RemoveItem(spUnlisted), S_OK);
    EXPECT_TRUE(ComSameObject(Find(m_spRoot, OLESTR("a")), spListed));
    ASSERT_EQ(CountOf(m_spRoot), 1);

    // Now the entry does name the removed node, so both the list and the index must end up empty.
    ASSERT_EQ(m_spRoot->RemoveItem(spListed), S_OK);
    EXPECT_FALSE(Find(m_spRoot, OLESTR("a")));
    EXPECT_EQ(CountOf(m_spRoot), 0);
  }
}

TEST_F(UploadListTest, AddChildOfANodeAlreadyListedAddsNothing) {
  CComPtr<IUploadList> spNode = NewNode();
  spNode->put_UploadID(CComBSTR(OLESTR("n")));
  ASSERT_EQ(m_spRoot->AddChild(spNode), S_OK);
  AddItems({OLESTR("a")});
  CComPtr<IUploadList> spA = ChildAt(m_spRoot, 1);
  // Passes nodes that are already listed, one added by AddChild and one by AddItem, and repeats
  // the first. Each call succeeds and changes nothing.
  for (IUploadList* p : {spNode.Get(), spA.Get(), spNode.Get()}) {
    EXPECT_EQ(m_spRoot->AddChild(p), S_OK);
  }
  EXPECT_EQ(ChildIds(m_spRoot), (std::vector<Platform::WString>{OLESTR("n"), OLESTR("a")}));
  // The two ones come from different rules: AddChild gave n its position 0 plus one, and AddItem
  // gave a its position 1.
  EXPECT_EQ(ChildIndices(m_spRoot), (std::vector<LONG>{1, 1}));  // as first added

  // One removal takes it out of the list and the index.
  ASSERT_EQ(m_spRoot->RemoveItem(spNode), S_OK);
  // A second entry for the same node would still be here after the one removal.
  EXPECT_EQ(ChildIds(m_spRoot), (std::vector<Platform::WString>{OLESTR("a")}));
  EXPECT_FALSE(Find(m_spRoot, OLESTR("n")));
}

TEST_F(UploadListTest, RemoveAllKeepsTheNodesOwnState) {
  CComPtr<IUploadList> spHolder = NewNode();
  // Refused because the root has no id yet, so spHolder never lists it.
  ASSERT_EQ(spHolder->AddChild(m_spRoot.Get()), E_FAIL);
  m_spRoot->put_UploadID(CComBSTR(OLESTR("root")));
  // Links the root upward without making it a child of spHolder, so no cycle arises.
  m_spRoot->put_Parent(spHolder);
  m_spRoot->put_Name(CComBSTR(OLESTR("Root")));
  m_spRoot->SetAttributeInt(CComBSTR(OLESTR("n")), 5);
  AddItems({OLESTR("a"), OLESTR("b")});
  // Keeps the first child alive past RemoveAll, so that its emptied state can be looked at.
  CComPtr<IUploadList> spA = ChildAt(m_spRoot, 0);

  ASSERT_EQ(m_spRoot->RemoveAll(), S_OK);
  EXPECT_EQ(CountOf(m_spRoot), 0);
  EXPECT_FALSE(Find(m_spRoot, OLESTR("a")));
  EXPECT_EQ(CountOf(spA), 0);
  CComPtr<IDispatch> spNoParent;
  // The removed child no longer refers to the root.
  EXPECT_EQ(spA->get_Parent(spNoParent.Receive()), S_FALSE);

  // From here on the root's own name, attribute and parent are checked: RemoveAll empties the list
  // only, while Internal_ClearAll would have reset them.
  EXPECT_EQ(NameOf(m_spRoot), OLESTR("Root"));
  INT n = 0;
  EXPECT_EQ(m_spRoot->GetAttributeInt(CComBSTR(OLESTR("n")), &n, 0), S_OK);
  EXPECT_EQ(n, 5);
  CComPtr<IDispatch> spParent;
  EXPECT_EQ(m_spRoot->get_Parent(spParent.Receive()), S_OK);
  EXPECT_TRUE(ComSameObject(spParent, spHolder));
}

TEST_F(UploadListTest, AttributeDefaults) {
  CComBSTR bstrName(OLESTR("Absent"));
  CComBSTR bstrOut(OLESTR("stale"));  // freed by the call; the leak checker notices otherwise
  EXPECT_EQ(m_spRoot->GetAttributeBSTR(bstrName, &bstrOut, CComBSTR(OLESTR("dflt"))), S_OK);
  EXPECT_EQ(bstrOut.Str(), OLESTR("dflt"));
  BSTR bstrRaw = SysAllocString(OLESTR("stale"));
  // An empty default gives a null BSTR, not an empty text, and the stale text is gone all the
  // same.
  EXPECT_EQ(m_spRoot->GetAttributeBSTR(bstrName, &bstrRaw, CComBSTR(OLESTR(""))), S_OK);
  EXPECT_EQ(bstrRaw, nullptr);
  EXPECT_EQ(m_spRoot->GetAttributeBSTR(bstrName, &bstrRaw, nullptr), S_OK);
  EXPECT_EQ(bstrRaw, nullptr);
  // The null out pointer is refused before the default could be written through it.
  EXPECT_EQ(m_spRoot->GetAttributeBSTR(bstrName, nullptr, CComBSTR(OLESTR("dflt"))), E_POINTER);

  ASSERT_EQ(m_spRoot->SetAttributeBSTR(bstrName, CComBSTR(OLESTR("set"))), S_OK);
  // Once the attribute is set, its value wins over the default.
  EXPECT_EQ(m_spRoot->GetAttributeBSTR(bstrName, &bstrOut, CComBSTR(OLESTR("dflt"))), S_OK);
  EXPECT_EQ(bstrOut.Str(), OLESTR("set"));

  INT nValue = 0;
  // The name holds a text by now, but the integer getter does not read it: S_FALSE, and the
  // default stays.
  EXPECT_EQ(m_spRoot->GetAttributeInt(bstrName, &nValue, 17), S_FALSE);
  EXPECT_EQ(nValue, 17);
  // Stores an integer under the name that held a text; the next read returns it.
  ASSERT_EQ(m_spRoot->SetAttributeInt(bstrName, -4), S_OK);
  EXPECT_EQ(m_spRoot->GetAttributeInt(bstrName, &nValue, 17), S_OK);
  EXPECT_EQ(nValue, -4);
  EXPECT_EQ(m_spRoot->GetAttributeInt(bstrName, nullptr, 0), E_POINTER);
}

TEST_F(UploadListTest, TextProperties) {
  // UploadID: untouched while empty; otherwise the incoming text is replaced.
  OLECHAR sentinel[] = OLESTR("s");
  // A plain array and not a real BSTR, so the call must neither free nor replace it. That holds
  // only while the id is empty.
  BSTR bstrOut = sentinel;
  EXPECT_EQ(m_spRoot->get_UploadID(&bstrOut), S_OK);
  EXPECT_EQ(bstrOut, sentinel);
  ASSERT_EQ(m_spRoot->put_UploadID(CComBSTR(OLESTR("id"))), S_OK);
  EXPECT_EQ(IdOf(m_spRoot), OLESTR("id"));

  using Getter = HRESULT (STDMETHODCALLTYPE IUploadList::*)(BSTR*);
  using Setter = HRESULT (STDMETHODCALLTYPE IUploadList::*)(BSTR);
  // The three properties share one behaviour, so the loop runs the same checks on each getter and
  // setter pair.
  const std::pair<Getter, Setter> props[] = {
      {&IUploadList::get_Name, &IUploadList::put_Name},
      {&IUploadList::get_VideoId, &IUploadList::put_VideoId},
      {&IUploadList::get_CoverId, &IUploadList::put_CoverId},
  };
  for (const auto& [get, put] : props) {
    CComBSTR bstrValue;
    EXPECT_EQ((m_spRoot->*get)(bstrValue.Receive()), S_OK);
    EXPECT_NE(bstrValue.Get(), nullptr);  // empty text, not null
    EXPECT_EQ(bstrValue.Str(), OLESTR(""));
    CComBSTR bstrIn(OLESTR("text"));
    ASSERT_EQ((m_spRoot->*put)(bstrIn), S_OK);
    // Changing the caller's text after the setter shows that the node keeps a copy of its own.
    bstrIn = OLESTR("changed");
    BSTR bstrStale = SysAllocString(OLESTR("stale"));  // freed by the getter
    EXPECT_EQ((m_spRoot->*get)(&bstrStale), S_OK);
    CComBSTR bstrGot;
    // Takes over the text that the getter allocated, so it is freed at the end of the round.
    bstrGot.Attach(bstrStale);
    EXPECT_EQ(bstrGot.Str(), OLESTR("text"));
    // A null out pointer is accepted here, unlike in the number getters.
    EXPECT_EQ((m_spRoot->*get)(nullptr), S_OK);
  }
}

TEST_F(UploadListTest, ScalarPropertiesAndNullOutPointers) {
  EXPECT_EQ(m_spRoot->get_ListIndex(nullptr), E_POINTER);
  EXPECT_EQ(m_spRoot->get_Depth(nullptr), E_POINTER);
  EXPECT_EQ(m_spRoot->get_ChildCount(nullptr), E_POINTER);
  EXPECT_EQ(m_spRoot->get_Parent(nullptr), E_POINTER);
  // The number of children follows from the list and cannot be set.
  EXPECT_EQ(m_spRoot->put_ChildCount(5), E_NOTIMPL);
  EXPECT_EQ(m_spRoot->put_Child(0, nullptr), E_NOTIMPL);
  EXPECT_EQ(m_spRoot->RemoveKeepCount(1), S_OK);
  // Any number is taken, even on a node that stands in no list.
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

  // Null is the way to cut the link; no separate call exists for it.
  ASSERT_EQ(m_spRoot->put_Parent(nullptr), S_OK);
  IDispatch* pOut = reinterpret_cast<IDispatch*>(this);
  // Without a parent the getter says S_FALSE and leaves the marker in place.
  EXPECT_EQ(m_spRoot->get_Parent(&pOut), S_FALSE);
  EXPECT_EQ(pOut, reinterpret_cast<IDispatch*>(this));
  // The fixture's leak check sees the parent freed, so it was referenced exactly once.
}

TEST_F(UploadListTest, ClearAllCutsTreeBuiltEveryWay) {
  AddItems({OLESTR("a"), OLESTR("b")});
  CComPtr<IDispatch> spItem;
  ASSERT_EQ(m_spRoot->InsertItem(0, CComBSTR(OLESTR("first")), spItem.Receive()), S_OK);
  // Adds a second level, so the clearing has to go deeper than the root's direct children.
  AsList(spItem)->AddItem(CComBSTR(OLESTR("deep")));
  // This node has no parent link, so the root's list is all that ties it to the tree.
  CComPtr<IUploadList> spForeign = NewNode();
  spForeign->put_UploadID(CComBSTR(OLESTR("foreign")));
  ASSERT_EQ(m_spRoot->AddChild(spForeign), S_OK);
  CComPtr<IDispatch> spCreated;
  m_spRoot->GetUploadList(CComBSTR(OLESTR("made")), 1, spCreated.Receive());
  // Seven nodes: the root, a, b, first, deep, foreign and made.
  EXPECT_EQ(CUploadList::LiveCount(), m_nLiveAtStart + 7);

  // The local references go first, so that only the tree itself holds these nodes.
  spItem = nullptr;
  spCreated = nullptr;
  spForeign = nullptr;
  ASSERT_EQ(m_spRoot->Internal_ClearAll(), S_OK);
  // Only the root remains, held by the fixture.
  EXPECT_EQ(CUploadList::LiveCount(), m_nLiveAtStart + 1);
  EXPECT_EQ(CountOf(m_spRoot), 0);
}

TEST_F(UploadListTest, RootReleasedWithoutClearAllLivesThroughChildren) {
  AddItems({OLESTR("a"), OLESTR("b")});
  CComPtr<IUploadList> spChild = ChildAt(m_spRoot, 0);
  // Drops the fixture's reference. The two children still refer to the root, so it is not
  // destroyed.
  m_spRoot = nullptr;
  // Three nodes: the root and its two children.
  EXPECT_EQ(CUploadList::LiveCount(), m_nLiveAtStart + 3);

  CComPtr<IDispatch> spParent;
  ASSERT_EQ(spChild->get_Parent(spParent.Receive()), S_OK);
  // The root is reached again through the child's parent link, the only way left to it from here.
  CComPtr<IUploadList> spRoot = AsList(spParent);
  spParent = nullptr;
  EXPECT_EQ(CountOf(spRoot), 2);
  spChild = nullptr;
  // TearDown finds a null root and clears nothing, so this test must cut the cycle or all three
  // nodes would leak.
  spRoot->Internal_ClearAll();
}

TEST_F(UploadListTest, ClearAllEndsOnNodesAddedBelowThemselves) {
  // Needed because AddChild refuses a node without an id.
  m_spRoot->put_UploadID(CComBSTR(OLESTR("root")));
  AddItems({OLESTR("a")});
  CComPtr<IUploadList> spA = ChildAt(m_spRoot, 0);
  // The child now lists its own parent, so clearing downward leads back to the root.
  ASSERT_EQ(spA->AddChild(m_spRoot), S_OK);
  // The root lists itself as well, the shortest possible loop.
  ASSERT_EQ(m_spRoot->AddChild(m_spRoot), S_OK);
  spA = nullptr;
  // This ends because each node empties its list before it clears the children: coming back to the
  // root finds nothing left to visit.
  ASSERT_EQ(m_spRoot->Internal_ClearAll(), S_OK);
  EXPECT_EQ(CountOf(m_spRoot), 0);
}

// A task's info node: digest threads write attributes while the owner thread reads them.
TEST_F(UploadListTest, AttributesWrittenAndReadFromTwoThreads) {
  constexpr int kRounds = 1000;
  std::thread writer([this] {
    // The writer has its own copy of the name, so the two threads share only the node and its
    // store.
    CComBSTR bstrName(OLESTR("Md5"));
    for (int i = 0; i < kRounds; ++i) {
      // The text is 32 equal letters: round 17 writes 32 times b. A mixture of two writes would
      // therefore show as differing letters or another length.
      m_spRoot->SetAttributeBSTR(bstrName, CComBSTR(Platform::WString(32, OLESTR('a') + i % 16)));
      m_spRoot->SetAttributeInt(CComBSTR(OLESTR("ServerPort")), i);
    }
  });
  int nTorn = 0;
  CComBSTR bstrName(OLESTR("Md5"));
  for (int i = 0; i < kRounds; ++i) {
    CComBSTR bstrValue;
    // With a null default, a read that comes before the first write gives no text, which the check
    // below lets pass.
    m_spRoot->GetAttributeBSTR(bstrName, bstrValue.Receive(), nullptr);
    const Platform::WStringView view = bstrValue.View();
    if (!view.empty() && (view.size() != 32 || view.find_first_not_of(view[0]) != view.npos)) {
      ++nTorn;
    }
    // The default -1 stands for not yet written. Valid results thus run from -1 to 999.
    INT nPort = -1;
    m_spRoot->GetAttributeInt(CComBSTR(OLESTR("ServerPort")), &nPort, -1);
    if (nPort < -1 || nPort >= kRounds) ++nTorn;
  }
  // The last write is certain to have happened only after the join, so the final value is read
  // after it.
  writer.join();
  EXPECT_EQ(nTorn, 0);
  INT nPort = -1;
  EXPECT_EQ(m_spRoot->GetAttributeInt(CComBSTR(OLESTR("ServerPort")), &nPort, -1), S_OK);
  // The loop counter ended at 999.
  EXPECT_EQ(nPort, kRounds - 1);
}

// ---------------------------------------------------------------------------------------------
// Late-bound calls, as a script or the client's UI makes them.

VARIANT BstrArg(BSTR bstr) {
  // The VARIANT does not own the text, so it must not be cleared, and the BSTR has to outlive the
  // call it is passed to.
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
  DISPID IdOfName(const OLECHAR* pszName) {
    // GetIDsOfNames takes pointers to writable text, so the constant name is copied first.
    Platform::WString strName(pszName);
    LPOLESTR names[] = {strName.data()};
    DISPID dispid = DISPID_UNKNOWN;
    EXPECT_EQ(m_spRoot->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid), S_OK)
        << "name lookup";
    return dispid;
  }
  // |args| in declaration order.
  HRESULT Call(const OLECHAR* pszName, WORD wFlags, std::vector<VARIANT> args,
               CComVariant* pResult = nullptr) {
    // DISPPARAMS lists arguments last first: a call with name and out pointer is passed as out
    // pointer, name.
    std::reverse(args.begin(), args.end());
    DISPID dispidPut = DISPID_PROPERTYPUT;
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    // A property put has to mark its value argument with the reserved DISPID_PROPERTYPUT name;
    // other calls pass their arguments by position.
    if (wFlags == DISPATCH_PROPERTYPUT) {
      params.rgdispidNamedArgs = &dispidPut;
      params.cNamedArgs = 1;
    }
    // Zeroed, so scode reads as S_OK and the strings are null when no exception is reported.
    EXCEPINFO excep{};
    UINT nArgErr = 0;
    const HRESULT hr = m_spRoot->Invoke(IdOfName(pszName), IID_NULL, LOCALE_USER_DEFAULT, wFlags,
                                        &params, pResult, &excep, &nArgErr);
    // Invoke itself returns only DISP_E_EXCEPTION for a failed method; the method's own HRESULT is
    // found here.
    m_hrException = excep.scode;
    CComBSTR bstrFree;
    // The caller owns the strings in EXCEPINFO, so they are handed to a holder that frees them.
    bstrFree.Attach(excep.bstrSource);
    bstrFree.Attach(excep.bstrDescription);
    bstrFree.Attach(excep.bstrHelpFile);
    return hr;
  }

  HRESULT m_hrException = S_OK;
};

// Checked at run time: GCC's null-pointer sanitizer keeps the check out of constant evaluation.
TEST(UploadListDispatchTableTest, TableMatchesTheFunctionsItCalls) {
  EXPECT_TRUE(Platform::DispInterfaceIsConsistent(kUploadListDispatch));
}

TEST_F(UploadListDispatchTest, DispidsFollowTheInterfaceOrder) {
  // A property uses one dispid for both get and put, so each appears once. Late-bound callers may
  // keep these numbers, so a change in order would break them.
  const std::pair<const OLECHAR*, DISPID> expected[] = {
      {OLESTR("ListIndex"), 1},
      {OLESTR("Child"), 2},
      {OLESTR("Depth"), 3},
      {OLESTR("Parent"), 4},
      {OLESTR("ChildCount"), 5},
      {OLESTR("Internal_ClearAll"), 6},
      {OLESTR("Internal_AddChannelID"), 7},
      {OLESTR("Internal_RemoveChannelID"), 8},
      {OLESTR("AddItem"), 9},
      {OLESTR("AddItemEx"), 10},
      {OLESTR("InsertItem"), 11},
      {OLESTR("RemoveItem"), 12},
      {OLESTR("RemoveAll"), 13},
      {OLESTR("MoveItem"), 14},
      {OLESTR("RemoveKeepCount"), 15},
      {OLESTR("GetUploadList"), 16},
      {OLESTR("GetChildAndRemove"), 17},
      {OLESTR("AddChild"), 18},
      {OLESTR("GetAttributeBSTR"), 19},
      {OLESTR("SetAttributeBSTR"), 20},
      {OLESTR("GetAttributeInt"), 21},
      {OLESTR("SetAttributeInt"), 22},
      {OLESTR("UploadID"), 23},
      {OLESTR("Name"), 24},
      {OLESTR("VideoId"), 25},
      {OLESTR("CoverId"), 26},
  };
  for (const auto& [pszName, dispid] : expected) {
    std::string strName;
    // Narrowed only for the failure message; the names are plain ASCII.
    for (OLECHAR c : Platform::WStringView(pszName)) strName += static_cast<char>(c);
    EXPECT_EQ(IdOfName(pszName), dispid) << strName;
  }
}

TEST_F(UploadListDispatchTest, GetAttributeBSTROmittedDefaultReadsZero) {
  CComBSTR bstrName(OLESTR("Absent"));
  CComBSTR bstrOut;
  VARIANT out;
  VariantInit(&out);
  // By reference, so Invoke writes the result straight into bstrOut.
  out.vt = VT_BYREF | VT_BSTR;
  out.pbstrVal = bstrOut.Receive();
  // The third argument is missing, so the dispatch table supplies its own default text.
  ASSERT_EQ(Call(OLESTR("GetAttributeBSTR"), DISPATCH_METHOD, {BstrArg(bstrName), out}), S_OK);
  EXPECT_EQ(bstrOut.Str(), OLESTR("0"));

  CComBSTR bstrDefault(OLESTR("given"));
  out.pbstrVal = bstrOut.Receive();
  // A default that is passed takes the place of the one in the table.
  ASSERT_EQ(Call(OLESTR("GetAttributeBSTR"), DISPATCH_METHOD,
                 {BstrArg(bstrName), out, BstrArg(bstrDefault)}),
            S_OK);
  EXPECT_EQ(bstrOut.Str(), OLESTR("given"));

  CComBSTR bstrValue(OLESTR("stored"));
  ASSERT_EQ(
      Call(OLESTR("SetAttributeBSTR"), DISPATCH_METHOD, {BstrArg(bstrName), BstrArg(bstrValue)}),
      S_OK);
  out.pbstrVal = bstrOut.Receive();
  // The default is left out again, but a stored value takes precedence over it.
  ASSERT_EQ(Call(OLESTR("GetAttributeBSTR"), DISPATCH_METHOD, {BstrArg(bstrName), out}), S_OK);
  EXPECT_EQ(bstrOut.Str(), OLESTR("stored"));
}

TEST_F(UploadListDispatchTest, GetAttributeIntOmittedDefaultIsZero) {
  CComBSTR bstrName(OLESTR("Status"));
  // Not zero, so a default that was never written would be noticed.
  INT nValue = 99;
  VARIANT out;
  VariantInit(&out);
  out.vt = VT_BYREF | VT_INT;
  out.pintVal = &nValue;
  // Tests for success in general because GetAttributeInt answers S_FALSE when the attribute is
  // absent.
  EXPECT_TRUE(
      SUCCEEDED(Call(OLESTR("GetAttributeInt"), DISPATCH_METHOD, {BstrArg(bstrName), out})));
  EXPECT_EQ(nValue, 0);

  VARIANT value;
  VariantInit(&value);
  value.vt = VT_INT;
  value.intVal = 301;
  ASSERT_EQ(Call(OLESTR("SetAttributeInt"), DISPATCH_METHOD, {BstrArg(bstrName), value}), S_OK);
  // The default comes as VT_I4 although the table declares VT_INT, so this also shows that the
  // call accepts it. The stored 301 wins over the 7.
  ASSERT_EQ(Call(OLESTR("GetAttributeInt"), DISPATCH_METHOD, {BstrArg(bstrName), out, LongArg(7)}),
            S_OK);
  EXPECT_EQ(nValue, 301);
}

TEST_F(UploadListDispatchTest, PropertiesGetAndPutLateBound) {
  // Takes the property-put route with its named argument, then reads the value back through the
  // result.
  ASSERT_EQ(Call(OLESTR("ListIndex"), DISPATCH_PROPERTYPUT, {LongArg(5)}), S_OK);
  CComVariant result;
  ASSERT_EQ(Call(OLESTR("ListIndex"), DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 5);

  CComBSTR bstrName(OLESTR("Shown"));
  ASSERT_EQ(Call(OLESTR("Name"), DISPATCH_PROPERTYPUT, {BstrArg(bstrName)}), S_OK);
  // Empties the variant before it receives the next result.
  result.Clear();
  ASSERT_EQ(Call(OLESTR("Name"), DISPATCH_PROPERTYGET, {}, &result), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(Platform::BstrView(result.bstrVal), OLESTR("Shown"));

  CComBSTR bstrId(OLESTR("child"));
  result.Clear();
  // The out pointer of AddItemEx is declared as the return value, so a script passes only the id
  // and gets the child as the result.
  ASSERT_EQ(Call(OLESTR("AddItemEx"), DISPATCH_METHOD, {BstrArg(bstrId)}, &result), S_OK);
  ASSERT_EQ(result.vt, VT_DISPATCH);
  EXPECT_TRUE(ComSameObject(result.pdispVal, ChildAt(m_spRoot, 0)));

  CComVariant child;
  // A property with a parameter: the index travels as an ordinary argument of the get.
  ASSERT_EQ(Call(OLESTR("Child"), DISPATCH_PROPERTYGET, {LongArg(0)}, &child), S_OK);
  ASSERT_EQ(child.vt, VT_DISPATCH);
  EXPECT_TRUE(ComSameObject(child.pdispVal, result.pdispVal));
  CComVariant count;
  ASSERT_EQ(Call(OLESTR("ChildCount"), DISPATCH_PROPERTYGET, {}, &count), S_OK);
  EXPECT_EQ(count.lVal, 1);
}

TEST_F(UploadListDispatchTest, FailuresArriveAsExceptions) {
  // A null object argument that passes the type check, so the refusal comes from AddChild itself.
  VARIANT none;
  VariantInit(&none);
  none.vt = VT_DISPATCH;
  none.pdispVal = nullptr;
  EXPECT_EQ(Call(OLESTR("AddChild"), DISPATCH_METHOD, {none}), DISP_E_EXCEPTION);
  EXPECT_EQ(m_hrException, E_INVALIDARG);
  // The put exists in the table, so the name resolves and the failure is that of the method.
  EXPECT_EQ(Call(OLESTR("ChildCount"), DISPATCH_PROPERTYPUT, {LongArg(3)}), DISP_E_EXCEPTION);
  EXPECT_EQ(m_hrException, E_NOTIMPL);
}

// ---------------------------------------------------------------------------------------------
// The class object and aggregation.

// A minimal outer object holding a node's inner unknown.
class COuter final : public IUnknown {
 public:
  // Passes itself as the controlling object. What comes back in m_spInner must be the inner
  // IUnknown, because that is the only interface that reaches the node without going through this
  // object.
  HRESULT Aggregate(IClassFactory* pFactory, REFIID riid) {
    return pFactory->CreateInstance(this, riid, reinterpret_cast<void**>(m_spInner.Receive()));
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // The outer object answers for identity itself; passing this on would show the inner node as a
    // separate object.
    if (riid == IidOf<IUnknown>()) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    // True before Aggregate and after one that failed, when there is nothing to ask.
    if (!m_spInner) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    // Interfaces obtained this way count their references on this object, not on the inner node.
    return m_spInner->QueryInterface(riid, ppv);
  }
  // A plain counter is enough, as these tests use the object from one thread.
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
  // Private, so that only Release can destroy the object. The inner node is released with
  // m_spInner right after this.
  ~COuter() { --s_nLive; }
  // The creator starts with one reference and has to give it back with Release.
  ULONG m_nRef = 1;
  CComPtr<IUnknown> m_spInner;
};
int COuter::s_nLive = 0;

class UploadListClassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the class object is created, so anything that it makes is part of the balance.
    m_nLiveAtStart = CUploadList::LiveCount();
    ASSERT_EQ(CUploadList::CreateClassObject(IidOf<IClassFactory>(),
                                             reinterpret_cast<void**>(m_spFactory.Receive())),
              S_OK);
  }
  void TearDown() override {
    m_spFactory = nullptr;
    EXPECT_EQ(CUploadList::LiveCount(), m_nLiveAtStart);
    // Checks the outer objects too: one that is still referenced would keep its inner node alive.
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
  // Two separate nodes, so the class object does not hand out a shared one.
  EXPECT_EQ(CUploadList::LiveCount(), m_nLiveAtStart + 2);
  // Objects held by clients keep the module loaded.
  EXPECT_GE(ModuleLockCount(), 2);
  CComPtr<IDispatch> spDisp = ComQuery<IDispatch>(spA);
  // The same node seen through another interface still has the same identity.
  EXPECT_TRUE(ComSameObject(spDisp, spA));
}

TEST_F(UploadListClassTest, AggregatedNodeDelegatesToOuter) {
  COuter* pOuter = new COuter();
  // Asks for IUnknown, the only interface allowed when aggregating.
  ASSERT_EQ(pOuter->Aggregate(m_spFactory, IidOf<IUnknown>()), S_OK);
  EXPECT_EQ(CUploadList::LiveCount(), m_nLiveAtStart + 1);
  {
    // The inner scope releases the interfaces taken here before the outer object's count is
    // checked.
    CComPtr<IUploadList> spList = ComQuery<IUploadList>(pOuter);
    ASSERT_TRUE(spList);
    // One reference from new and one from spList.
    EXPECT_EQ(pOuter->RefCount(), 2u);  // the inner interface counts on the outer object
    CComPtr<IUnknown> spIdentity = ComQuery<IUnknown>(spList);
    // Asking the node for IUnknown leads back to the outer object, so the two look like one object
    // from outside.
    EXPECT_EQ(spIdentity.Get(), static_cast<IUnknown*>(pOuter));

    // Children link to the outer object's identity.
    ASSERT_EQ(spList->AddItem(CComBSTR(OLESTR("c"))), S_OK);
    CComPtr<IDispatch> spParent;
    ASSERT_EQ(ChildAt(spList, 0)->get_Parent(spParent.Receive()), S_OK);
    // The child reaches its parent through an interface of the aggregate, so its link holds a
    // reference on the outer object.
    EXPECT_TRUE(ComSameObject(spParent, pOuter));
    spParent = nullptr;
    // Without this the child's parent link would keep the outer object alive, and the count below
    // could not fall back to 1.
    spList->Internal_ClearAll();
  }
  EXPECT_EQ(pOuter->RefCount(), 1u);
  pOuter->Release();  // frees the inner node too; the fixture checks
}

TEST_F(UploadListClassTest, AggregationMustAskForIUnknown) {
  COuter* pOuter = new COuter();
  // Handing out another interface would leave the outer object without the inner IUnknown that it
  // needs to control the node.
  EXPECT_EQ(pOuter->Aggregate(m_spFactory, IidOf<IUploadList>()), CLASS_E_NOAGGREGATION);
  // The refused attempt leaves no half-built node behind.
  EXPECT_EQ(CUploadList::LiveCount(), m_nLiveAtStart);
  // m_spInner stayed null, so only the outer object itself is freed.
  pOuter->Release();
}

}  // namespace
