// CUploadList: the COM class UploadList, a tree node with ordered children, an index of its
// children by upload id, four texts and named attributes.
#pragma once

#include <atomic>
#include <map>
#include <unordered_set>
#include <vector>

#include "host/NXData.h"
#include "platform/ComBstr.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/ComTypes.h"
#include "platform/DispatchImpl.h"
#include "uploadlist/IUploadList.h"

// The late-bound face of IUploadList: names, dispids, parameter kinds and the defaults that
// callers omitting an optional argument receive.
inline constexpr Platform::DispMemberInfo kUploadListMembers[] = {
    Platform::DispPropGet<&IUploadList::get_ListIndex>("ListIndex", 1,
                                                       {Platform::DispRetval("pVal", VT_I4)}),
    Platform::DispPropPut<&IUploadList::put_ListIndex>("ListIndex", 1,
                                                       {Platform::DispIn("newVal", VT_I4)}),
    Platform::DispPropGet<&IUploadList::get_Child>(
        "Child", 2,
        {Platform::DispIn("nChildIndex", VT_I4), Platform::DispRetval("pVal", VT_DISPATCH)}),
    Platform::DispPropPut<&IUploadList::put_Child>(
        "Child", 2,
        {Platform::DispIn("nChildIndex", VT_I4), Platform::DispIn("newVal", VT_DISPATCH)}),
    Platform::DispPropGet<&IUploadList::get_Depth>("Depth", 3,
                                                   {Platform::DispRetval("pVal", VT_I4)}),
    Platform::DispPropPut<&IUploadList::put_Depth>("Depth", 3, {Platform::DispIn("newVal", VT_I4)}),
    Platform::DispPropGet<&IUploadList::get_Parent>("Parent", 4,
                                                    {Platform::DispRetval("pVal", VT_DISPATCH)}),
    Platform::DispPropPut<&IUploadList::put_Parent>("Parent", 4,
                                                    {Platform::DispIn("newVal", VT_DISPATCH)}),
    Platform::DispPropGet<&IUploadList::get_ChildCount>("ChildCount", 5,
                                                        {Platform::DispRetval("pVal", VT_I4)}),
    Platform::DispPropPut<&IUploadList::put_ChildCount>("ChildCount", 5,
                                                        {Platform::DispIn("newVal", VT_I4)}),
    Platform::DispMethod<&IUploadList::Internal_ClearAll>("Internal_ClearAll", 6, {}),
    Platform::DispMethod<&IUploadList::Internal_AddChannelID>(
        "Internal_AddChannelID", 7,
        {Platform::DispIn("newVal", VT_BSTR),
         Platform::DispIn("pItem", VT_DISPATCH).Typed("IUploadList*")}),
    Platform::DispMethod<&IUploadList::Internal_RemoveChannelID>(
        "Internal_RemoveChannelID", 8, {Platform::DispIn("newVal", VT_BSTR)}),
    Platform::DispMethod<&IUploadList::AddItem>("AddItem", 9,
                                                {Platform::DispIn("bstrId", VT_BSTR)}),
    Platform::DispMethod<&IUploadList::AddItemEx>(
        "AddItemEx", 10,
        {Platform::DispIn("bstrId", VT_BSTR), Platform::DispRetval("ppItem", VT_DISPATCH)}),
    Platform::DispMethod<&IUploadList::InsertItem>(
        "InsertItem", 11,
        {Platform::DispIn("pos", VT_I4), Platform::DispIn("bstrId", VT_BSTR),
         Platform::DispRetval("ppItem", VT_DISPATCH)}),
    Platform::DispMethod<&IUploadList::RemoveItem>("RemoveItem", 12,
                                                   {Platform::DispIn("pDisp", VT_DISPATCH)}),
    Platform::DispMethod<&IUploadList::RemoveAll>("RemoveAll", 13, {}),
    Platform::DispMethod<&IUploadList::MoveItem>(
        "MoveItem", 14,
        {Platform::DispIn("nSrcIndex", VT_I4), Platform::DispIn("nDstIndex", VT_I4)}),
    Platform::DispMethod<&IUploadList::RemoveKeepCount>("RemoveKeepCount", 15,
                                                        {Platform::DispIn("lCount", VT_I4)}),
    Platform::DispMethod<&IUploadList::GetUploadList>(
        "GetUploadList", 16,
        {Platform::DispIn("bstrId", VT_BSTR), Platform::DispIn("bCreate", VT_I4),
         Platform::DispRetval("ppList", VT_DISPATCH)}),
    Platform::DispMethod<&IUploadList::GetChildAndRemove>(
        "GetChildAndRemove", 17,
        {Platform::DispIn("bstrChildName", VT_BSTR),
         Platform::DispRetval("ppChild", VT_DISPATCH).Typed("IUploadList*")}),
    Platform::DispMethod<&IUploadList::AddChild>(
        "AddChild", 18, {Platform::DispIn("pChannelList", VT_DISPATCH).Typed("IUploadList*")}),
    Platform::DispMethod<&IUploadList::GetAttributeBSTR>(
        "GetAttributeBSTR", 19,
        {Platform::DispIn("attrName", VT_BSTR), Platform::DispOut("pAttrVal", VT_BSTR),
         Platform::DispOptionalText("defaultVal", VT_BSTR, OLESTR("0"))}),
    Platform::DispMethod<&IUploadList::SetAttributeBSTR>(
        "SetAttributeBSTR", 20,
        {Platform::DispIn("attrName", VT_BSTR), Platform::DispIn("attrVal", VT_BSTR)}),
    Platform::DispMethod<&IUploadList::GetAttributeInt>(
        "GetAttributeInt", 21,
        {Platform::DispIn("attrName", VT_BSTR), Platform::DispOut("pAttrVal", VT_INT),
         Platform::DispOptionalInt("defaultVal", VT_INT, 0)}),
    Platform::DispMethod<&IUploadList::SetAttributeInt>(
        "SetAttributeInt", 22,
        {Platform::DispIn("attrName", VT_BSTR), Platform::DispIn("attrVal", VT_INT)}),
    Platform::DispPropGet<&IUploadList::get_UploadID>("UploadID", 23,
                                                      {Platform::DispRetval("pVal", VT_BSTR)}),
    Platform::DispPropPut<&IUploadList::put_UploadID>("UploadID", 23,
                                                      {Platform::DispIn("newVal", VT_BSTR)}),
    Platform::DispPropGet<&IUploadList::get_Name>("Name", 24,
                                                  {Platform::DispRetval("pVal", VT_BSTR)}),
    Platform::DispPropPut<&IUploadList::put_Name>("Name", 24,
                                                  {Platform::DispIn("newVal", VT_BSTR)}),
    Platform::DispPropGet<&IUploadList::get_VideoId>("VideoId", 25,
                                                     {Platform::DispRetval("pVal", VT_BSTR)}),
    Platform::DispPropPut<&IUploadList::put_VideoId>("VideoId", 25,
                                                     {Platform::DispIn("newVal", VT_BSTR)}),
    Platform::DispPropGet<&IUploadList::get_CoverId>("CoverId", 26,
                                                     {Platform::DispRetval("pVal", VT_BSTR)}),
    Platform::DispPropPut<&IUploadList::put_CoverId>("CoverId", 26,
                                                     {Platform::DispIn("newVal", VT_BSTR)}),
};

inline constexpr Platform::DispInterfaceInfo kUploadListDispatch{
    "IUploadList", &TvxInterfaceId<IUploadList>::value, Platform::DispInterfaceKind::kDual,
    kUploadListMembers};

// Not thread-safe beyond its reference count; see IUploadList for ownership.
// Decisions where callers have no rule to follow: a null out pointer in the ListIndex, Depth
// and ChildCount getters and in GetAttributeBSTR gives E_POINTER; a null id in AddItem,
// AddItemEx and InsertItem is the empty id (an empty text is a valid index key).
class CUploadList : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                    public CComCoClass<CUploadList, &CLSID_UploadList>,
                    public IDispatchImpl<CUploadList, IUploadList, kUploadListDispatch> {
 public:
  CUploadList();
  CUploadList(const CUploadList&) = delete;
  CUploadList& operator=(const CUploadList&) = delete;

  DECLARE_AGGREGATABLE(CUploadList)

  BEGIN_COM_MAP(CUploadList)
  COM_INTERFACE_ENTRY(IUploadList)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // The last reference is gone: cut the tree below and drop the store.
  void FinalRelease();

  // Nodes alive in the process, for leak checks.
  static long LiveCount();

  // Creates a new, unaggregated node with one reference for the caller, without the class
  // object (as nodes create their children).
  static HRESULT CreateNode(IUploadList** ppNode);

  // The class object of UploadList (a new node per CreateInstance, aggregatable), handed out as
  // |riid| with one reference.
  static HRESULT CreateClassObject(REFIID riid, void** ppv);

  // IUploadList
  STDMETHODIMP get_ListIndex(LONG* pVal) override;
  STDMETHODIMP put_ListIndex(LONG newVal) override;
  STDMETHODIMP get_Child(LONG nChildIndex, IDispatch** pVal) override;
  STDMETHODIMP put_Child(LONG nChildIndex, IDispatch* newVal) override;
  STDMETHODIMP get_Depth(LONG* pVal) override;
  STDMETHODIMP put_Depth(LONG newVal) override;
  STDMETHODIMP get_Parent(IDispatch** pVal) override;
  STDMETHODIMP put_Parent(IDispatch* newVal) override;
  STDMETHODIMP get_ChildCount(LONG* pVal) override;
  STDMETHODIMP put_ChildCount(LONG newVal) override;
  STDMETHODIMP Internal_ClearAll() override;
  STDMETHODIMP Internal_AddChannelID(BSTR newVal, IUploadList* pItem) override;
  STDMETHODIMP Internal_RemoveChannelID(BSTR newVal) override;
  STDMETHODIMP AddItem(BSTR bstrId) override;
  STDMETHODIMP AddItemEx(BSTR bstrId, IDispatch** ppItem) override;
  STDMETHODIMP InsertItem(LONG pos, BSTR bstrId, IDispatch** ppItem) override;
  STDMETHODIMP RemoveItem(IDispatch* pDisp) override;
  STDMETHODIMP RemoveAll() override;
  STDMETHODIMP MoveItem(LONG nSrcIndex, LONG nDstIndex) override;
  STDMETHODIMP RemoveKeepCount(LONG lCount) override;
  STDMETHODIMP GetUploadList(BSTR bstrId, LONG bCreate, IDispatch** ppList) override;
  STDMETHODIMP GetChildAndRemove(BSTR bstrChildName, IUploadList** ppChild) override;
  STDMETHODIMP AddChild(IUploadList* pChannelList) override;
  STDMETHODIMP GetAttributeBSTR(BSTR attrName, BSTR* pAttrVal, BSTR defaultVal) override;
  STDMETHODIMP SetAttributeBSTR(BSTR attrName, BSTR attrVal) override;
  STDMETHODIMP GetAttributeInt(BSTR attrName, INT* pAttrVal, INT defaultVal) override;
  STDMETHODIMP SetAttributeInt(BSTR attrName, INT attrVal) override;
  STDMETHODIMP get_UploadID(BSTR* pVal) override;
  STDMETHODIMP put_UploadID(BSTR newVal) override;
  STDMETHODIMP get_Name(BSTR* pVal) override;
  STDMETHODIMP put_Name(BSTR newVal) override;
  STDMETHODIMP get_VideoId(BSTR* pVal) override;
  STDMETHODIMP put_VideoId(BSTR newVal) override;
  STDMETHODIMP get_CoverId(BSTR* pVal) override;
  STDMETHODIMP put_CoverId(BSTR newVal) override;

 protected:
  ~CUploadList() override;

 private:
  using ChannelIdMap = std::map<Platform::WString, IUploadList*>;

  // Cuts parent and children; a new store only when the node lives on.
  void _ClearAll(bool bNewStore);
  // A new child of this node with depth, parent link and UploadID set, not yet in the list.
  HRESULT _CreateChild(BSTR bstrId, CComPtr<IUploadList>& spOut);
  // Room for one more child, so that adding it cannot throw; the capacity grows geometrically.
  void _ReserveOneMore();
  // Renumbers the list indices of the children from |nFrom| to |nTo| inclusive.
  void _Renumber(size_t nFrom, size_t nTo);
  // Takes |pItem| out of the list and erases every index entry naming it; false when it is not
  // a child.
  bool _TakeChild(IUploadList* pItem, CComPtr<IUploadList>& spTaken);
  bool _IsChild(IUploadList* pItem) const;
  // The child the index names under |bstrId|; null when absent. An entry naming no current
  // child counts as absent, so the index can never hand out a node it does not keep alive.
  IUploadList* _FindChild(BSTR bstrId) const;

  static std::atomic<long> s_nLiveCount;

  CComPtr<IUploadList> m_spParent;
  LONG m_nDepth = 0;
  std::vector<CComPtr<IUploadList>> m_vecChildren;
  // The same nodes as |m_vecChildren|, each once, for membership tests.
  std::unordered_set<IUploadList*> m_setChildren;
  LONG m_nListIndex = 0;
  ChannelIdMap m_mapChannelId;
  CComBSTR m_bstrName;
  CComBSTR m_bstrUploadID;
  CComBSTR m_bstrCoverId;
  CComBSTR m_bstrVideoId;
  CComPtr<INXData> m_spData;
};

// The children of |pList| that are lists, in order; none for a null list.
std::vector<CComPtr<IUploadList>> ChildListsOf(IUploadList* pList);
