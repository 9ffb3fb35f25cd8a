// An item's attributes read and written by name: a null item reads 0 or an empty text and
// ignores writes, so that a caller need not test for one first.
#pragma once

#include "platform/ComBstr.h"
#include "platform/ComTypes.h"
#include "uploadlist/IUploadList.h"

namespace ItemAttrAccess {

inline INT GetInt(IUploadList* pItem, const OLECHAR* pszName) {
  INT nValue = 0;
  if (pItem != nullptr) pItem->GetAttributeInt(CComBSTR(pszName), &nValue, 0);
  return nValue;
}
inline void SetInt(IUploadList* pItem, const OLECHAR* pszName, INT nValue) {
  if (pItem != nullptr) pItem->SetAttributeInt(CComBSTR(pszName), nValue);
}
inline CComBSTR GetText(IUploadList* pItem, const OLECHAR* pszName) {
  CComBSTR bstrValue;
  if (pItem != nullptr) pItem->GetAttributeBSTR(CComBSTR(pszName), bstrValue.Receive(), nullptr);
  return bstrValue;
}
inline void SetText(IUploadList* pItem, const OLECHAR* pszName, BSTR bstrValue) {
  if (pItem != nullptr) pItem->SetAttributeBSTR(CComBSTR(pszName), bstrValue);
}

}  // namespace ItemAttrAccess
