// IUploadList: the tree node with named attributes through which the component hands items to
// the client. Dual interface; dispids 1..26 follow the member order below.
#pragma once

#include "platform/ComTypes.h"

#define TVX_IID_IUPLOADLIST_TEXT "{EF8B1E69-C436-475B-891E-FEB1EA61E493}"
#define TVX_CLSID_UPLOADLIST_TEXT "{F1FC25E3-D219-4900-B88B-3E10DC493A21}"

inline constexpr IID IID_IUploadList = TvxGuidFromString(TVX_IID_IUPLOADLIST_TEXT);
inline constexpr CLSID CLSID_UploadList = TvxGuidFromString(TVX_CLSID_UPLOADLIST_TEXT);

// Ownership: a parent holds one reference on each child and a child made by AddItem, AddItemEx
// or InsertItem holds one on its parent, so a tree stays alive until it is cut with
// Internal_ClearAll or RemoveAll on its root. The channel-id index holds no references and
// names only the node's current children.
// Nodes take no lock: use one tree from one thread at a time.
struct IUploadList : IDispatch {
  // 1: the node's position among its parent's children, kept by the parent.
  virtual HRESULT STDMETHODCALLTYPE get_ListIndex(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ListIndex(LONG newVal) = 0;
  // 2: hands out the child at |nChildIndex|; S_FALSE and |*pVal| untouched when out of range.
  virtual HRESULT STDMETHODCALLTYPE get_Child(LONG nChildIndex, IDispatch** pVal) = 0;
  // E_NOTIMPL.
  virtual HRESULT STDMETHODCALLTYPE put_Child(LONG nChildIndex, IDispatch* newVal) = 0;
  // 3: the parent's depth + 1 for nodes a parent created.
  virtual HRESULT STDMETHODCALLTYPE get_Depth(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Depth(LONG newVal) = 0;
  // 4: hands out the parent; S_FALSE and no output without one.
  virtual HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** pVal) = 0;
  // Holds |newVal|'s IUploadList (none when it has none or is null) with a reference.
  virtual HRESULT STDMETHODCALLTYPE put_Parent(IDispatch* newVal) = 0;
  // 5: the number of children; put gives E_NOTIMPL.
  virtual HRESULT STDMETHODCALLTYPE get_ChildCount(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ChildCount(LONG newVal) = 0;
  // 6: cuts the node from its parent and its children (recursively) and empties it; keeps the
  // UploadID and the depth.
  virtual HRESULT STDMETHODCALLTYPE Internal_ClearAll() = 0;
  // 7: the index entry |newVal| names |pItem| (no reference); a null or empty name does nothing.
  // |pItem| must be one of this node's children, else E_INVALIDARG and the index is unchanged.
  virtual HRESULT STDMETHODCALLTYPE Internal_AddChannelID(BSTR newVal, IUploadList* pItem) = 0;
  // 8: erases the index entry |newVal|; a null or empty name does nothing.
  virtual HRESULT STDMETHODCALLTYPE Internal_RemoveChannelID(BSTR newVal) = 0;
  // 9: appends a new child with UploadID |bstrId| (null is the empty id) and indexes it.
  virtual HRESULT STDMETHODCALLTYPE AddItem(BSTR bstrId) = 0;
  // 10: AddItem, then hands out the new child.
  virtual HRESULT STDMETHODCALLTYPE AddItemEx(BSTR bstrId, IDispatch** ppItem) = 0;
  // 11: a new child at |pos| (0..child count); any other |pos| gives S_OK and nothing.
  virtual HRESULT STDMETHODCALLTYPE InsertItem(LONG pos, BSTR bstrId, IDispatch** ppItem) = 0;
  // 12: removes and empties the child |pDisp|; E_INVALIDARG when it is no IUploadList.
  virtual HRESULT STDMETHODCALLTYPE RemoveItem(IDispatch* pDisp) = 0;
  // 13: empties and drops every child; the node's own parent, texts and attributes stay.
  virtual HRESULT STDMETHODCALLTYPE RemoveAll() = 0;
  // 14: moves the child at |nSrcIndex| to |nDstIndex|; out-of-range or equal indices do nothing.
  virtual HRESULT STDMETHODCALLTYPE MoveItem(LONG nSrcIndex, LONG nDstIndex) = 0;
  // 15: does nothing.
  virtual HRESULT STDMETHODCALLTYPE RemoveKeepCount(LONG lCount) = 0;
  // 16: hands out the indexed child |bstrId|; when absent and |bCreate| is non-zero, a new one.
  virtual HRESULT STDMETHODCALLTYPE GetUploadList(BSTR bstrId, LONG bCreate,
                                                  IDispatch** ppList) = 0;
  // 17: takes the indexed child |bstrChildName| out of the list and the index and hands it
  // out; it keeps its parent link, texts and attributes. E_INVALIDARG for null arguments.
  virtual HRESULT STDMETHODCALLTYPE GetChildAndRemove(BSTR bstrChildName,
                                                      IUploadList** ppChild) = 0;
  // 18: appends |pChannelList| (which must have an UploadID) without changing its parent; a node
  // already among the children is not added again.
  virtual HRESULT STDMETHODCALLTYPE AddChild(IUploadList* pChannelList) = 0;
  // 19: frees a non-null |*pAttrVal|, then writes a copy of the attribute, or of a non-empty
  // |defaultVal| when absent, or null. Late-bound callers omitting |defaultVal| pass "0".
  virtual HRESULT STDMETHODCALLTYPE GetAttributeBSTR(BSTR attrName, BSTR* pAttrVal,
                                                     BSTR defaultVal) = 0;
  // 20
  virtual HRESULT STDMETHODCALLTYPE SetAttributeBSTR(BSTR attrName, BSTR attrVal) = 0;
  // 21: |*pAttrVal| is the attribute, or |defaultVal| when absent (S_FALSE). Late-bound callers
  // omitting |defaultVal| pass 0.
  virtual HRESULT STDMETHODCALLTYPE GetAttributeInt(BSTR attrName, INT* pAttrVal,
                                                    INT defaultVal) = 0;
  // 22
  virtual HRESULT STDMETHODCALLTYPE SetAttributeInt(BSTR attrName, INT attrVal) = 0;
  // 23: get leaves |*pVal| untouched while the id is empty; put also indexes the node under the
  // new id in its parent while the parent holds it as a child (the old entry stays).
  virtual HRESULT STDMETHODCALLTYPE get_UploadID(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UploadID(BSTR newVal) = 0;
  // 24..26: text getters free a non-null incoming |*pVal|, then write a copy; a null |pVal|
  // gives S_OK and nothing.
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Name(BSTR newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_VideoId(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_VideoId(BSTR newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CoverId(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_CoverId(BSTR newVal) = 0;

 protected:
  // Nodes are destroyed through Release only.
  ~IUploadList() = default;
};

TVX_DECLARE_IID(IUploadList, TVX_IID_IUPLOADLIST_TEXT);
