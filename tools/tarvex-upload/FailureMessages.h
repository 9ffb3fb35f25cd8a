// What a failure means to the person at the keyboard: every error code the tool can meet (the
// engine's own, the upload-info and verification services' "em", the upload server's block
// results) as one line saying what happened and what to do, with the code and the component's
// own text kept after it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace TarvexTool {

// One row of the table: |nCode| -1 stands for every code of |nType| without a row of its own.
struct SFailureRow {
  int nType;
  int nCode;
  const char* pszWhat;  // what happened
  const char* pszDo;    // what to do about it
};

// The rows, most specific first (a row of the exact code before its type's catch-all).
const SFailureRow* FailureRows(std::size_t* pnCount);

// What the words of a failure name: where the tool sends its requests ("127.0.0.1:8080"; empty
// when unknown) and the command that goes on with a stopped upload (empty when none can).
struct SFailureContext {
  std::string strWebAddress;
  std::string strResume;
};

// The row of "type.code"; nothing for a text that is no such code (then the failure's own text
// is all there is).
std::optional<SFailureRow> FailureRowOf(const std::string& strCode);

// "what happened: what to do" for |strCode|; empty when the code has no row. "{web}" in the
// table's texts becomes the service's address, "{resume}" the way to go on.
std::string ExplainFailure(const std::string& strCode, const SFailureContext& context);

// "what happened" alone for |strCode| (an upload that waits to try again has nothing to do yet);
// empty when the code has no row.
std::string WhatHappened(const std::string& strCode, const SFailureContext& context);

// The one line of a failure: the explanation, then the code and the component's text in
// brackets; without an explanation, the code and text alone. Control characters escaped.
std::string FailureReport(const std::string& strCode, const std::string& strMessage,
                          const SFailureContext& context);

// "cannot connect to ADDRESS: is the service running?" when nothing takes a connection at
// |strAddress| ("host:port") within |nTimeoutMs|; empty when something does, or the address is
// none a connection could be tried to.
std::string UnreachableReason(const std::string& strAddress, int nTimeoutMs);

// What the tool says of a change it asked for that got no reply: the service may have made it,
// and `|strSee|` (say "album c1") is the command that shows whether it did.
std::string NoReplyToChange(const std::string& strSee);

// "host:port" of an address template such as "http://127.0.0.1:8080/upload/info?g_tk=%d";
// empty when it names none.
std::string AddressOfUrl(const std::string& strUrl);

}  // namespace TarvexTool
