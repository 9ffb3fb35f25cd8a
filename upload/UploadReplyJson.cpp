/*
 * Parses service replies with jsoncpp and reads single members after testing their type. The two
 * frame functions cut the JSON out of a reply body, ParseObject turns such text into an object,
 * and the Read functions copy members from it. A bad reply shows up as false or an empty view, not
 * as an exception from the parser.
 */
#include "upload/UploadReplyJson.h"

#include <json/reader.h>

#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "host/Basalt.h"

namespace UploadJson {

bool ParseObject(std::string_view text, Json::Value* pRoot) {
  if (pRoot == nullptr) return false;
  try {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> pReader(builder.newCharReader());
    // Parsed into a local value, so *pRoot keeps its old content when parsing fails or the root is
    // no object.
    Json::Value root;
    std::string strErrors;
    if (!pReader->parse(text.data(), text.data() + text.size(), &root, &strErrors)) return false;
    if (!root.isObject()) return false;
    *pRoot = std::move(root);
    return true;
  } catch (const std::exception&) {
    // The reader throws when nesting exceeds its stack limit; a reply that deep is just invalid.
    return false;
  }
}

namespace {

const Json::Value* FindMember(const Json::Value& root, const char* pszKey) {
  if (!root.isObject() || pszKey == nullptr) return nullptr;
  // find neither inserts a missing key nor throws, but needs an object, hence the test above. The
  // result points into |root| and lives no longer than it.
  return root.find(pszKey, pszKey + std::strlen(pszKey));
}

}  // namespace

bool ReadInt(const Json::Value& root, const char* pszKey, int* pnValue) {
  const Json::Value* pValue = FindMember(root, pszKey);
  if (pValue == nullptr || pnValue == nullptr) return false;
  // Only JSON integers: a number with a fraction or exponent, a boolean or text is not one.
  const Json::ValueType type = pValue->type();
  // Both tests are needed. isInt alone accepts 3.0, which the type test refuses; the type test
  // alone accepts 3000000000, which does not fit an int.
  if ((type != Json::intValue && type != Json::uintValue) || !pValue->isInt()) return false;
  *pnValue = pValue->asInt();
  return true;
}

bool ReadString(const Json::Value& root, const char* pszKey, Platform::WString* pstrValue) {
  const Json::Value* pValue = FindMember(root, pszKey);
  if (pValue == nullptr || pstrValue == nullptr || !pValue->isString()) return false;
  const char* pBegin = nullptr;
  const char* pEnd = nullptr;
  // A string value without a buffer counts as present but empty.
  if (!pValue->getString(&pBegin, &pEnd) || pBegin == nullptr) {
    pstrValue->clear();
    return true;
  }
  *pstrValue = Utf8ToWS(pBegin, static_cast<int>(pEnd - pBegin));
  return true;
}

std::string_view CallbackFrame(std::string_view body) {
  constexpr std::string_view kOpen = "frameElement.callback(";
  constexpr std::string_view kClose = ");";
  const std::size_t nOpen = body.find(kOpen);
  if (nOpen == std::string_view::npos) return {};
  const std::size_t nStart = nOpen + kOpen.size();
  const std::size_t nClose = body.rfind(kClose);
  // For a body that starts with the opening mark and holds {"a":1}, nStart is 22, nClose 29 and
  // the result 7 characters long. A ");" found only before nStart is no closing mark. The view
  // points into |body|, which must outlive it.
  if (nClose == std::string_view::npos || nClose < nStart) return {};
  return body.substr(nStart, nClose - nStart);
}

std::string_view JsonFrame(std::string_view body) {
  const std::size_t nBrace = body.find('{');
  return nBrace == std::string_view::npos ? std::string_view() : body.substr(nBrace);
}

}  // namespace UploadJson
