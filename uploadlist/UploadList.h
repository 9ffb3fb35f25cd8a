// CUploadList: the COM class UploadList, a tree node with ordered children, an index of its
// children by upload id, four texts and named attributes.
#pragma once

#include <atomic>
#include <map>
#include <vector>

#include "host/NXData.h"
#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/ComTypes.h"
#include "uploadlist/IUploadList.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Not thread-safe beyond its reference count; see IUploadList for ownership.
// Decisions where callers have no rule to follow: a null out pointer in the ListIndex, Depth
// and ChildCount getters and in GetAttributeBSTR gives E_POINTER; a null id in AddItem,
// AddItemEx and InsertItem is the empty id (an empty text is a valid index key).
class CUploadList : public IUploadList {
 public:
  CUploadList();
  CUploadList(const CUploadList&) = delete;
  CUploadList& operator=(const CUploadList&) = delete;

  // Nodes alive in the process, for leak checks.
  static long LiveCount();

  // Creates a new, unaggregated node with one reference for the caller.
  static HRESULT CreateNode(IUploadList** ppNode);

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
  ~CUploadList();
  // The last reference is gone: cut the tree below and drop the store.
  void FinalRelease();

 private:
  using ChannelIdMap = std::map<Platform::WString, IUploadList*>;

  // Cuts parent and children; a new store only when the node lives on.
  void _ClearAll(bool bNewStore);
  // A new child of this node with depth, parent link and UploadID set, not yet in the list.
  HRESULT _CreateChild(BSTR bstrId, CComPtr<IUploadList>& spOut);
  // Renumbers the list indices of the children from |nFrom| to |nTo| inclusive.
  void _Renumber(size_t nFrom, size_t nTo);
  // Takes the first child that is |pItem| out of the list; false when it is not a child.
  bool _TakeChild(IUploadList* pItem, CComPtr<IUploadList>& spTaken);
  // Erases index entries still naming |pItem| once it is no longer a child, so the index
  // cannot hand out a node it does not keep alive.
  void _ForgetIfNotChild(IUploadList* pItem);

  static std::atomic<long> s_nLiveCount;

  CComPtr<IUploadList> m_spParent;
  LONG m_nDepth = 0;
  std::vector<CComPtr<IUploadList>> m_vecChildren;
  LONG m_nListIndex = 0;
  ChannelIdMap m_mapChannelId;
  CComBSTR m_bstrName;
  CComBSTR m_bstrUploadID;
  CComBSTR m_bstrCoverId;
  CComBSTR m_bstrVideoId;
  CComPtr<INXData> m_spData;
};

#pragma GCC diagnostic pop
