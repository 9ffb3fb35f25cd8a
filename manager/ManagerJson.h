// Reading the service's list replies in the manager: what the list handlers share.
#pragma once

#include <json/value.h>

#include <vector>

#include "upload/UploadReplyJson.h"

namespace ManagerJson {

// Whether the reply's text "s" is "o".
inline bool IsOk(const Json::Value& root) {
  return UploadJson::ReadText(root, "s") == Platform::WString(OLESTR("o"));
}

// Member |pszKey|, or a null value when there is none: what is read from it then, as from a
// member that is no object, gives each reading's default.
inline const Json::Value& MemberOrNull(const Json::Value& root, const char* pszKey) {
  static const Json::Value kNull;
  const Json::Value* pValue = UploadJson::Member(root, pszKey);
  return pValue != nullptr ? *pValue : kNull;
}

// A list member is unusable when it is neither an array nor empty (an object with members).
inline bool IsBadList(const Json::Value* pList) {
  return pList != nullptr && !pList->isArray() && pList->isObject() && !pList->empty();
}

// The members of a list, or none.
inline std::vector<const Json::Value*> ListMembers(const Json::Value* pList) {
  std::vector<const Json::Value*> members;
  if (pList == nullptr || !pList->isArray()) return members;
  members.reserve(pList->size());
  for (const Json::Value& member : *pList) members.push_back(&member);
  return members;
}

}  // namespace ManagerJson
