// Reading the service's JSON replies without trusting their shape: jsoncpp's accessors assert or
// throw on a type mismatch, so every value's type is tested before it is read.
#pragma once

#include <json/value.h>

#include <string_view>

#include "platform/ComTypes.h"

namespace UploadJson {

// Parses |text| into *pRoot. False when it is not valid JSON, or valid JSON but not an object
// (array, number, text...); never throws (a nesting too deep for the reader counts as invalid).
bool ParseObject(std::string_view text, Json::Value* pRoot);

// Copies member |pszKey| of the object |root| when it is an integer within 32 bits; false (and
// *pnValue untouched) otherwise.
bool ReadInt(const Json::Value& root, const char* pszKey, int* pnValue);

// Copies member |pszKey| of the object |root| from UTF-8 when it is a string; false (and
// *pstrValue untouched) otherwise.
bool ReadString(const Json::Value& root, const char* pszKey, Platform::WString* pstrValue);

// The JSON of a reply framed as "frameElement.callback(" JSON ");": the text between the opening
// and the last ");" after it, so that a ");" inside a JSON string does not cut it. Empty when
// either mark is missing.
std::string_view CallbackFrame(std::string_view body);

// The JSON of a reply that may carry text before it: from the first "{" to the end; empty
// without one.
std::string_view JsonFrame(std::string_view body);

}  // namespace UploadJson
