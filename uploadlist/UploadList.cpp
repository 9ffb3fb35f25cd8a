#include "uploadlist/UploadList.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace {

CComBSTR EmptyText() { return CComBSTR(OLESTR("")); }

// Frees what the caller left in |*pVal| and writes a copy of |bstr|.
HRESULT CopyTextOut(const CComBSTR& bstr, BSTR* pVal) {
  // Null counts as success here, so the Name, VideoId and CoverId getters return S_OK for it where
  // the number getters return E_POINTER.
  if (pVal == nullptr) return S_OK;
  CComBSTR bstrOld;
  // The slot must hold null or a real BSTR on entry, because the old content is freed when bstrOld
  // goes out of scope.
  bstrOld.Attach(std::exchange(*pVal, nullptr));
  return bstr.CopyTo(pVal);
}

// The copy is made before the swap, so a failed allocation leaves the stored text as it was. A
// null |newVal| skips the copy and stores a null BSTR.
HRESULT StoreText(BSTR newVal, CComBSTR& bstr) {
  CComBSTR bstrCopy;
  if (newVal != nullptr) {
    bstrCopy.Attach(Platform::BstrCopy(newVal));
    if (bstrCopy.Get() == nullptr) return E_OUTOFMEMORY;
  }
  bstr.Swap(bstrCopy);
  return S_OK;
}

// Container growth is the only thing that throws here; it must not cross the interface.
template <class F>
HRESULT NoThrow(F&& fn) {
  // The HRESULT of |fn| passes through unchanged. Steps it finished before a throw are not undone.
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

std::atomic<long> CUploadList::s_nLiveCount{0};

CUploadList::CUploadList()
    : m_bstrName(EmptyText()), m_bstrCoverId(EmptyText()), m_bstrVideoId(EmptyText()) {
  // A node can exist without a store: the attribute methods test m_spData and return S_OK when it
  // is null.
  Util::Data::CreateNXData(&m_spData);
  // Relaxed order is enough because the counter guards no other memory.
  s_nLiveCount.fetch_add(1, std::memory_order_relaxed);
}

CUploadList::~CUploadList() { s_nLiveCount.fetch_sub(1, std::memory_order_relaxed); }

long CUploadList::LiveCount() { return s_nLiveCount.load(std::memory_order_relaxed); }

void CUploadList::FinalRelease() {
  // False keeps a fresh store from being built for a node that is about to be destroyed.
  _ClearAll(false);
  m_spData = nullptr;
}

STDMETHODIMP CUploadList::get_ListIndex(LONG* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = m_nListIndex;
  return S_OK;
}

STDMETHODIMP CUploadList::put_ListIndex(LONG newVal) {
  m_nListIndex = newVal;
  return S_OK;
}

STDMETHODIMP CUploadList::get_Child(LONG nChildIndex, IDispatch** pVal) {
  // The sign is tested before the cast, since -1 as size_t would be a huge number. The range comes
  // before the null test, so a bad index gives S_FALSE and leaves |pVal| unwritten: with two
  // children, 2 is already out of range.
  if (nChildIndex < 0 || static_cast<size_t>(nChildIndex) >= m_vecChildren.size()) {
    return S_FALSE;
  }
  if (pVal == nullptr) return E_POINTER;
  *pVal = m_vecChildren[static_cast<size_t>(nChildIndex)].Get();
  if (*pVal != nullptr) (*pVal)->AddRef();
  return S_OK;
}

STDMETHODIMP CUploadList::put_Child(LONG /*nChildIndex*/, IDispatch* /*newVal*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CUploadList::get_Depth(LONG* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = m_nDepth;
  return S_OK;
}

STDMETHODIMP CUploadList::put_Depth(LONG newVal) {
  m_nDepth = newVal;
  return S_OK;
}

STDMETHODIMP CUploadList::get_Parent(IDispatch** pVal) {
  if (pVal == nullptr) return E_POINTER;
  // |pVal| is not written here, so the caller must go by S_FALSE or preset it.
  if (!m_spParent) return S_FALSE;
  *pVal = m_spParent.Get();
  (*pVal)->AddRef();
  return S_OK;
}

// A null |newVal| clears the link and still returns S_OK. The reference is counted, and neither
// the old nor the new parent's child list is touched.
STDMETHODIMP CUploadList::put_Parent(IDispatch* newVal) {
  m_spParent = ComQuery<IUploadList>(newVal);
  return S_OK;
}

STDMETHODIMP CUploadList::get_ChildCount(LONG* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = static_cast<LONG>(m_vecChildren.size());
  return S_OK;
}

STDMETHODIMP CUploadList::put_ChildCount(LONG /*newVal*/) { return E_NOTIMPL; }

STDMETHODIMP CUploadList::Internal_ClearAll() {
  _ClearAll(true);
  return S_OK;
}

STDMETHODIMP CUploadList::Internal_AddChannelID(BSTR newVal, IUploadList* pItem) {
  if (!Platform::BstrHasText(newVal)) return S_OK;
  // The entry holds no reference: naming a node this list does not hold would let it dangle.
  if (!_IsChild(pItem)) return E_INVALIDARG;
  return NoThrow([&] {
    // Assignment replaces an existing entry, so the id now names |pItem|; other ids of the same
    // child stay valid beside it.
    m_mapChannelId[Platform::BstrString(newVal)] = pItem;
    return S_OK;
  });
}

STDMETHODIMP CUploadList::Internal_RemoveChannelID(BSTR newVal) {
  if (!Platform::BstrHasText(newVal)) return S_OK;
  return NoThrow([&] {
    // Only the key goes. The child stays in the list and under any other id that names it.
    m_mapChannelId.erase(Platform::BstrString(newVal));
    return S_OK;
  });
}

STDMETHODIMP CUploadList::AddItem(BSTR bstrId) {
  // AddItemEx insists on an out pointer; this one takes the extra reference and drops it on
  // return.
  CComPtr<IDispatch> spItem;
  return AddItemEx(bstrId, spItem.Receive());
}

STDMETHODIMP CUploadList::AddItemEx(BSTR bstrId, IDispatch** ppItem) {
  return NoThrow([&] {
    // Room first: once the child links itself to this node it must land in the list.
    _ReserveOneMore();
    CComPtr<IUploadList> spChild;
    // For an id with text, the child calls Internal_AddChannelID on this node while this runs and
    // is refused, as it is not in m_setChildren yet. put_UploadID ignores the refusal and the
    // entry is made below.
    RETURN_IF_FAILED(_CreateChild(bstrId, spChild));
    m_setChildren.insert(spChild.Get());
    m_vecChildren.push_back(spChild);
    spChild->put_ListIndex(static_cast<LONG>(m_vecChildren.size() - 1));
    // Overwrites, so of two children with one id the newer is found.
    m_mapChannelId[Platform::BstrString(bstrId)] = spChild.Get();
    if (ppItem == nullptr) return E_POINTER;
    *ppItem = spChild.Detach();
    return S_OK;
  });
}

STDMETHODIMP CUploadList::InsertItem(LONG pos, BSTR bstrId, IDispatch** ppItem) {
  // A position equal to the size appends: with three children, 3 is valid, while 4 does nothing
  // and leaves |ppItem| unwritten.
  if (pos < 0 || static_cast<size_t>(pos) > m_vecChildren.size()) return S_OK;
  return NoThrow([&] {
    _ReserveOneMore();
    CComPtr<IUploadList> spChild;
    RETURN_IF_FAILED(_CreateChild(bstrId, spChild));
    const size_t nPos = static_cast<size_t>(pos);
    m_setChildren.insert(spChild.Get());
    m_vecChildren.insert(m_vecChildren.begin() + static_cast<std::ptrdiff_t>(nPos), spChild);
    // The children from the insertion point on have shifted by one: putting m at 1 in a, b gives m
    // index 1 and b index 2, and a is not touched.
    _Renumber(nPos, m_vecChildren.size() - 1);
    m_mapChannelId[Platform::BstrString(bstrId)] = spChild.Get();
    if (ppItem == nullptr) return E_POINTER;
    *ppItem = spChild.Detach();
    return S_OK;
  });
}

STDMETHODIMP CUploadList::RemoveItem(IDispatch* pDisp) {
  CComPtr<IUploadList> spItem = ComQuery<IUploadList>(pDisp);
  if (!spItem) return E_INVALIDARG;
  return NoThrow([&] {
    CComPtr<IUploadList> spChild;
    if (!_TakeChild(spItem, spChild)) return S_OK;
    // The child still refers to this node and to its own children; clearing breaks those cycles.
    spChild->Internal_ClearAll();
    return S_OK;
  });
}

STDMETHODIMP CUploadList::RemoveAll() {
  std::vector<CComPtr<IUploadList>> vecChildren;
  // Detaches the children as _ClearAll does, but this node's own parent, texts and store are not
  // reset here.
  vecChildren.swap(m_vecChildren);
  m_setChildren.clear();
  m_mapChannelId.clear();
  for (CComPtr<IUploadList>& spChild : vecChildren) {
    if (spChild) spChild->Internal_ClearAll();
    spChild = nullptr;
  }
  return S_OK;
}

STDMETHODIMP CUploadList::MoveItem(LONG nSrcIndex, LONG nDstIndex) {
  const LONG nCount = static_cast<LONG>(m_vecChildren.size());
  if (nSrcIndex == nDstIndex || nSrcIndex < 0 || nDstIndex < 0 || nSrcIndex >= nCount ||
      nDstIndex >= nCount) {
    return S_OK;
  }
  const size_t nSrc = static_cast<size_t>(nSrcIndex);
  const size_t nDst = static_cast<size_t>(nDstIndex);
  // Same effect as taking the child out and inserting it at |nDst|, without reallocating.
  if (nSrc < nDst) {
    // Rotates left by one: moving 0 to 2 turns X, Y, Z into Y, Z, X.
    std::rotate(m_vecChildren.begin() + static_cast<std::ptrdiff_t>(nSrc),
                m_vecChildren.begin() + static_cast<std::ptrdiff_t>(nSrc + 1),
                m_vecChildren.begin() + static_cast<std::ptrdiff_t>(nDst + 1));
  } else {
    // Rotates right by one: moving 2 to 0 turns X, Y, Z into Z, X, Y.
    std::rotate(m_vecChildren.begin() + static_cast<std::ptrdiff_t>(nDst),
                m_vecChildren.begin() + static_cast<std::ptrdiff_t>(nSrc),
                m_vecChildren.begin() + static_cast<std::ptrdiff_t>(nSrc + 1));
  }
  // Positions outside the two ends did not change, so those children keep whatever index they
  // carry.
  _Renumber(std::min(nSrc, nDst), std::max(nSrc, nDst));
  return S_OK;
}

STDMETHODIMP CUploadList::RemoveKeepCount(LONG /*lCount*/) { return S_OK; }

STDMETHODIMP CUploadList::GetUploadList(BSTR bstrId, LONG bCreate, IDispatch** ppList) {
  if (!Platform::BstrHasText(bstrId)) return S_OK;
  return NoThrow([&] {
    if (IUploadList* pFound = _FindChild(bstrId)) {
      if (ppList == nullptr) return E_POINTER;
      *ppList = pFound;
      pFound->AddRef();
      return S_OK;
    }
    // Not found is still S_OK with |ppList| unwritten, so the caller must preset it to tell the
    // cases apart.
    if (bCreate == 0) return S_OK;
    return AddItemEx(bstrId, ppList);
  });
}

STDMETHODIMP CUploadList::GetChildAndRemove(BSTR bstrChildName, IUploadList** ppChild) {
  if (bstrChildName == nullptr || ppChild == nullptr) return E_INVALIDARG;
  *ppChild = nullptr;
  return NoThrow([&] {
    IUploadList* pFound = _FindChild(bstrChildName);
    if (pFound == nullptr) return S_OK;
    // Unlike RemoveItem, this does not clear the child: it leaves with its texts, attributes,
    // children and counted link to this node, and the caller owns it.
    CComPtr<IUploadList> spTaken;
    _TakeChild(pFound, spTaken);
    *ppChild = spTaken.Detach();
    return S_OK;
  });
}

// Lists an existing node without changing its parent or depth, so a later put_UploadID on it still
// reports to the parent it has. A node without an id is refused.
STDMETHODIMP CUploadList::AddChild(IUploadList* pChannelList) {
  if (pChannelList == nullptr) return E_INVALIDARG;
  CComBSTR bstrId;
  pChannelList->get_UploadID(bstrId.Receive());
  if (bstrId.IsEmpty()) return E_FAIL;
  // A node is held once, so one removal takes it out for good.
  if (_IsChild(pChannelList)) return S_OK;
  return NoThrow([&] {
    _ReserveOneMore();
    m_setChildren.insert(pChannelList);
    // One past the position it takes, as the client has always read it.
    pChannelList->put_ListIndex(static_cast<LONG>(m_vecChildren.size()) + 1);
    m_vecChildren.emplace_back(pChannelList);
    // emplace keeps an existing entry, so the first child with an id stays the one found, the
    // opposite of AddItemEx.
    m_mapChannelId.emplace(Platform::BstrString(bstrId), pChannelList);
    return S_OK;
  });
}

STDMETHODIMP CUploadList::GetAttributeBSTR(BSTR attrName, BSTR* pAttrVal, BSTR defaultVal) {
  // Without this the default would be written through a null pointer.
  if (pAttrVal == nullptr) return E_POINTER;
  CComBSTR bstrOld;
  bstrOld.Attach(std::exchange(*pAttrVal, nullptr));
  if (!m_spData) return S_OK;
  const HRESULT hr = m_spData->GetString(attrName, pAttrVal);
  if (SUCCEEDED(hr)) return hr;
  // With a null or empty default the result is a null BSTR and S_OK.
  if (Platform::BstrHasText(defaultVal)) {
    *pAttrVal = Platform::BstrCopy(defaultVal);
    if (*pAttrVal == nullptr) return E_OUTOFMEMORY;
  }
  return S_OK;
}

STDMETHODIMP CUploadList::SetAttributeBSTR(BSTR attrName, BSTR attrVal) {
  if (!m_spData) return S_OK;
  return m_spData->SetString(attrName, attrVal);
}

STDMETHODIMP CUploadList::GetAttributeInt(BSTR attrName, INT* pAttrVal, INT defaultVal) {
  if (pAttrVal == nullptr) return E_POINTER;
  *pAttrVal = defaultVal;
  if (!m_spData) return S_OK;
  // An absent name gives S_FALSE with the default still in place, where GetAttributeBSTR gives
  // S_OK.
  return m_spData->GetInt(attrName, pAttrVal);
}

STDMETHODIMP CUploadList::SetAttributeInt(BSTR attrName, INT attrVal) {
  if (!m_spData) return S_OK;
  return m_spData->SetInt(attrName, attrVal);
}

STDMETHODIMP CUploadList::get_UploadID(BSTR* pVal) {
  // An empty id leaves |pVal| untouched, so callers must start from null; the other text getters
  // replace the content.
  if (pVal == nullptr || m_bstrUploadID.IsEmpty()) return S_OK;
  return CopyTextOut(m_bstrUploadID, pVal);
}

// After a rename the parent finds this child under both ids, because the old entry is not erased
// here.
STDMETHODIMP CUploadList::put_UploadID(BSTR newVal) {
  RETURN_IF_FAILED(StoreText(newVal, m_bstrUploadID));
  // The parent takes the id only while it holds this node; a refusal is no failure here.
  if (m_spParent) m_spParent->Internal_AddChannelID(m_bstrUploadID, this);
  return S_OK;
}

STDMETHODIMP CUploadList::get_Name(BSTR* pVal) { return CopyTextOut(m_bstrName, pVal); }
STDMETHODIMP CUploadList::put_Name(BSTR newVal) { return StoreText(newVal, m_bstrName); }
STDMETHODIMP CUploadList::get_VideoId(BSTR* pVal) { return CopyTextOut(m_bstrVideoId, pVal); }
STDMETHODIMP CUploadList::put_VideoId(BSTR newVal) { return StoreText(newVal, m_bstrVideoId); }
STDMETHODIMP CUploadList::get_CoverId(BSTR* pVal) { return CopyTextOut(m_bstrCoverId, pVal); }
STDMETHODIMP CUploadList::put_CoverId(BSTR newVal) { return StoreText(newVal, m_bstrCoverId); }

void CUploadList::_ClearAll(bool bNewStore) {
  // Work on detached copies: a child's Internal_ClearAll may reach back into this node (a
  // node added below itself with AddChild), and must then find it already cut.
  CComPtr<IUploadList> spParent = std::move(m_spParent);
  std::vector<CComPtr<IUploadList>> vecChildren;
  vecChildren.swap(m_vecChildren);
  m_setChildren.clear();
  m_mapChannelId.clear();
  // This may be the last reference to the parent and start its FinalRelease, so it waits until
  // this node's own list and index are empty.
  spParent = nullptr;
  for (CComPtr<IUploadList>& spChild : vecChildren) {
    // A child created here gives back its reference to this node, so whoever calls
    // Internal_ClearAll needs one of its own.
    if (spChild) spChild->Internal_ClearAll();
    spChild = nullptr;
  }
  m_spData = nullptr;
  if (bNewStore) Util::Data::CreateNXData(&m_spData);
  // Depth and UploadID are not reset: a cleared node keeps both.
  m_nListIndex = 0;
  m_bstrName = EmptyText();
  m_bstrCoverId = EmptyText();
  m_bstrVideoId = EmptyText();
}

HRESULT CUploadList::_CreateChild(BSTR bstrId, CComPtr<IUploadList>& spOut) {
  CComPtr<IUploadList> spChild;
  RETURN_IF_FAILED(CreateNode(spChild.Receive()));
  // A node at depth 3 makes children at depth 4. Changing its depth later does not reach children
  // that already exist.
  spChild->put_Depth(m_nDepth + 1);
  spChild->put_Parent(this);
  const HRESULT hr = spChild->put_UploadID(bstrId);
  if (FAILED(hr)) {
    spChild->Internal_ClearAll();
    return hr;
  }
  spOut = std::move(spChild);
  return S_OK;
}

void CUploadList::_ReserveOneMore() {
  // Growing by one each time would copy the whole list on every add.
  if (m_vecChildren.size() == m_vecChildren.capacity()) {
    // Asks for room for 8 at first, then doubles: 8 becomes 16, then 32.
    m_vecChildren.reserve(std::max<size_t>(8, m_vecChildren.capacity() * 2));
  }
}

void CUploadList::_Renumber(size_t nFrom, size_t nTo) {
  for (size_t i = nFrom; i <= nTo && i < m_vecChildren.size(); ++i) {
    if (m_vecChildren[i]) m_vecChildren[i]->put_ListIndex(static_cast<LONG>(i));
  }
}

bool CUploadList::_TakeChild(IUploadList* pItem, CComPtr<IUploadList>& spTaken) {
  const auto it = std::find_if(m_vecChildren.begin(), m_vecChildren.end(),
                               [pItem](const CComPtr<IUploadList>& sp) { return sp == pItem; });
  if (it == m_vecChildren.end()) return false;
  const size_t nPos = static_cast<size_t>(it - m_vecChildren.begin());
  // Moved out and not released, since the list may hold the last reference and the caller still
  // uses the node.
  spTaken = std::move(*it);
  m_vecChildren.erase(it);
  m_setChildren.erase(pItem);
  // Only the entries naming this node: another child may share its id.
  std::erase_if(m_mapChannelId, [pItem](const auto& entry) { return entry.second == pItem; });
  // Taking b out of a, b, c gives c index 1. The test also keeps size() - 1 from wrapping when the
  // list is now empty.
  if (nPos < m_vecChildren.size()) _Renumber(nPos, m_vecChildren.size() - 1);
  return true;
}

bool CUploadList::_IsChild(IUploadList* pItem) const {
  // Only the address is compared; nothing is called through |pItem|.
  return pItem != nullptr && m_setChildren.contains(pItem);
}

IUploadList* CUploadList::_FindChild(BSTR bstrId) const {
  const auto it = m_mapChannelId.find(Platform::BstrString(bstrId));
  if (it == m_mapChannelId.end() || !_IsChild(it->second)) return nullptr;
  return it->second;
}

HRESULT CUploadList::CreateNode(IUploadList** ppNode) {
  if (ppNode == nullptr) return E_POINTER;
  *ppNode = nullptr;
  CComPtr<IUploadList> spNode;
  RETURN_IF_FAILED(CComObject<CUploadList>::CreateInstance(spNode));
  *ppNode = spNode.Detach();
  return S_OK;
}

HRESULT CUploadList::CreateClassObject(REFIID riid, void** ppv) {
  return ComCreateClassObject<_ClassFactoryClass>(riid, ppv);
}

std::vector<CComPtr<IUploadList>> ChildListsOf(IUploadList* pList) {
  std::vector<CComPtr<IUploadList>> children;
  if (pList == nullptr) return children;
  LONG nCount = 0;
  pList->get_ChildCount(&nCount);
  children.reserve(static_cast<std::size_t>(std::max<LONG>(nCount, 0)));
  for (LONG i = 0; i < nCount; ++i) {
    CComPtr<IDispatch> spDisp;
    if (pList->get_Child(i, spDisp.Receive()) != S_OK) continue;
    if (CComPtr<IUploadList> spChild = ComQuery<IUploadList>(spDisp)) {
      children.push_back(std::move(spChild));
    }
  }
  return children;
}
