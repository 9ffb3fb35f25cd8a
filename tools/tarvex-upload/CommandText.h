// What the tool's commands share in their output: the tool's name in messages, the service's
// texts shown safely, table cells and JSON lines.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "platform/Clock.h"
#include "platform/ComBstr.h"
#include "platform/Text.h"

namespace TarvexTool {

inline constexpr const char* kToolName = "tarvex-upload";
// The version of the shape of every JSON object the tool writes ("schema"): it goes up when a
// member changes its meaning or type, or goes.
inline constexpr int kJsonSchema = 1;

inline std::int64_t NowMs() { return Platform::MonotonicMicros() / 1000; }

inline std::string Utf8Of(BSTR bstr) { return Platform::Utf16ToUtf8(Platform::BstrView(bstr)); }

// A text of the service or the user on the terminal: controls escaped.
inline std::string Shown(const std::string& strText) { return Platform::EscapeControls(strText); }

// A table cell: "-" for nothing.
inline std::string Cell(const std::string& strText) {
  return strText.empty() ? "-" : Shown(strText);
}

inline std::string Pad(const std::string& strText, std::size_t nWidth) {
  return strText + std::string(nWidth > strText.size() ? nWidth - strText.size() : 0, ' ');
}

// A count the service sent as text: a number, or null when it sent none (or no number).
Json::Value CountJson(const std::string& strText);

// The service's time text "YYYY-MM-DD hh:mm:ss", read in this machine's time zone, as UTC ISO
// 8601 ("2027-01-02T09:30:00Z"); null when the text is no such time.
Json::Value UtcTimeJson(const std::string& strLocalText);

// |root| as one line of JSON with the schema version, written out at once.
inline void WriteJsonLine(const Json::Value& root, std::ostream& out) {
  Json::Value line = root;
  if (line.isObject()) line["schema"] = kJsonSchema;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  out << Json::writeString(builder, line) << "\n";
  out.flush();
}

}  // namespace TarvexTool
