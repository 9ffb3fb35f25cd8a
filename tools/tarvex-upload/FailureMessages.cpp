/*
 * Looks up a "type.code" text in a fixed table and builds the sentences shown for it. FailureRowOf
 * finds the row, ExplainFailure and WhatHappened fill the row's marks from the caller's context,
 * and FailureReport joins the explanation with the raw code and message. The last functions stand
 * apart from the table: one tries a connection to tell whether a service answers, one cuts the
 * address out of a URL and one words a change that got no reply. Nothing here keeps state between
 * calls.
 */
#include "tools/tarvex-upload/FailureMessages.h"

#include <iterator>

#include "platform/Socket.h"
#include "platform/Text.h"
#include "service/LocalService.h"

namespace TarvexTool {

namespace {

using namespace TarvexService;

// Stands alone as the advice of rows whose only remedy is to go on with the upload; ExplainFailure
// puts the way to do so in its place.
constexpr const char* kResume = "{resume}";
constexpr const char* kRetry =
    "run it again; if it keeps failing, run with --log FILE and look "
    "at the log";

// The engine's own codes (type 1), the services' refusals (type 2 upload info, type 4
// verification, with the same "em" numbers) and the upload server's block results (type 3).
constexpr SFailureRow kRows[] = {
    {1, 100000, "the upload engine met an unexpected failure", kRetry},
    {1, 100001, "the service's reply to the upload-info request could not be read",
     "check that the host configuration's addresses name an upload service"},
    {1, 100002, "cannot connect to {web} for upload info", "is the service running?"},
    {1, 100003, "the file cannot be read, or it is empty now",
     "check that it still exists and is readable"},
    {1, 100004, "the account's login key is missing",
     "set TARVEX_SKEY, or \"login\" of the host configuration"},
    {1, 100005, "cannot connect to the upload server", "is the service running? then {resume}"},
    {1, 100006, "the connection to the upload server was lost while sending", kResume},
    {1, 100007, "the upload server stopped answering", kResume},
    {1, 100008, "the upload-info request could not be started", kRetry},
    {1, 100009, "cannot connect to {web} for the verification request", "is the service running?"},
    {2, kInfoErrNoLogin, "the service refused the login key", "check TARVEX_SKEY"},
    {2, kInfoErrBadToken, "the service refused the request token of the login key",
     "check TARVEX_SKEY"},
    {2, kInfoErrBadField, "the service refused a field of the request",
     "check the file's name (at most 1024 bytes) and the host configuration"},
    {2, kInfoErrVidMismatch, "the service holds this file under another video id",
     "take it out of the upload list (--remove FILE) and upload it again"},
    {2, kInfoErrRefused, "the service refused the upload", "its reason follows the code"},
    {2, kInfoErrStorage, "the service could not record the upload",
     "check the service's data folder (free space, permissions)"},
    {2, kInfoErrTooMany, "the account holds as many uploads as it may",
     "delete some of its videos (delete VID...)"},
    {2, kInfoErrNoRoom, "the account's unfinished uploads would pass the room it has",
     "finish them (--resume) or take some out of the upload list (--remove FILE...)"},
    {2, kInfoErrVerifyCode, "the service wants a verification code",
     "give it with --code CODE, or run on a terminal to be asked"},
    {2, -1, "the service refused the upload info", "its reason follows the code"},
    {4, kInfoErrNoLogin, "the service refused the login key", "check TARVEX_SKEY"},
    {4, kInfoErrBadToken, "the service refused the request token of the login key",
     "check TARVEX_SKEY"},
    {4, kInfoErrVerifyCode, "the service refused the verification code",
     "give the code the service shows with --code CODE"},
    {4, -1, "the service refused the verification request", "its reason follows the code"},
    {3, kBlockErrCheckKey, "the upload server no longer knows this upload",
     "upload the file anew: take it out of the list (--remove FILE), then give it again"},
    {3, kBlockErrFileSize, "the file's size changed since its upload began",
     "upload it anew: take it out of the list (--remove FILE), then give it again"},
    {3, kBlockErrStorage, "the upload server could not store a block",
     "check the service's data folder (free space), then {resume}"},
    {3, kBlockErrDigest, "the file that arrived differs from the local file",
     "was the file changed during the upload? upload it anew"},
    {3, -1, "the upload server refused a block", kResume},
};

// A number of at most nine digits.
std::optional<int> Number(const std::string& strText) {
  // Nine digits reach 999999999 at most, which fits an int. A sign is refused as well, so a text
  // such as "2.-1" cannot name a catch-all row directly.
  if (strText.empty() || strText.size() > 9) return std::nullopt;
  int nValue = 0;
  for (const char c : strText) {
    if (c < '0' || c > '9') return std::nullopt;
    nValue = nValue * 10 + (c - '0');
  }
  return nValue;
}

// Replaces the first mark only, and does not search the inserted value again. A text without the
// mark comes back as it was, so callers need not know which rows hold one.
std::string Replaced(std::string strText, const std::string& strMark, const std::string& strValue) {
  if (const std::size_t nAt = strText.find(strMark); nAt != std::string::npos) {
    strText.replace(nAt, strMark.size(), strValue);
  }
  return strText;
}

}  // namespace

// The rows are static and stay valid for the whole run of the program; the caller does not free
// them.
const SFailureRow* FailureRows(std::size_t* pnCount) {
  *pnCount = std::size(kRows);
  return kRows;
}

std::optional<SFailureRow> FailureRowOf(const std::string& strCode) {
  // Splits at the first point, so "1.100002" is type 1, code 100002. In "1.2.3" the code part
  // would be "2.3", which Number refuses.
  const std::size_t nDot = strCode.find('.');
  if (nDot == std::string::npos) return std::nullopt;
  const std::optional<int> type = Number(strCode.substr(0, nDot));
  const std::optional<int> code = Number(strCode.substr(nDot + 1));
  if (!type || !code) return std::nullopt;
  // The exact code is searched through the whole table before any catch-all is tried, so a type's
  // general row cannot hide a specific one, wherever they stand.
  for (const SFailureRow& row : kRows) {
    if (row.nType == *type && row.nCode == *code) return row;
  }
  // Types 2, 3 and 4 have a catch-all row. Type 1 has none, so an unlisted code of that type ends
  // in no row, and callers fall back to the failure's own text.
  for (const SFailureRow& row : kRows) {
    if (row.nType == *type && row.nCode == -1) return row;
  }
  return std::nullopt;
}

std::string ExplainFailure(const std::string& strCode, const SFailureContext& context) {
  const std::optional<SFailureRow> row = FailureRowOf(strCode);
  if (!row) return {};
  // Some rows put this after other words, as in "is the service running? then {resume}", so it has
  // to read well both alone and in the middle of a line.
  const std::string strGoOn =
      context.strResume.empty()
          ? std::string(
                "upload it again (with --service-dir DIR a later run can go on where it "
                "stopped)")
          : "go on with: " + context.strResume;
  // "{web}" is replaced only in the first text and "{resume}" only in the second; a new row with a
  // mark in the other column would show it unreplaced. The result is not escaped here;
  // FailureReport does that for its line.
  return Replaced(row->pszWhat, "{web}",
                  context.strWebAddress.empty() ? "the service" : context.strWebAddress) +
         ": " + Replaced(row->pszDo, "{resume}", strGoOn);
}

std::string WhatHappened(const std::string& strCode, const SFailureContext& context) {
  const std::optional<SFailureRow> row = FailureRowOf(strCode);
  if (!row) return {};
  return Replaced(row->pszWhat, "{web}",
                  context.strWebAddress.empty() ? "the service" : context.strWebAddress);
}

std::string FailureReport(const std::string& strCode, const std::string& strMessage,
                          const SFailureContext& context) {
  std::string strOwn = strCode;
  // Code and message are joined by a space only when both are there, so either one alone has no
  // stray blank.
  if (!strMessage.empty()) strOwn += (strOwn.empty() ? "" : " ") + strMessage;
  const std::string strExplained = ExplainFailure(strCode, context);
  if (strExplained.empty()) return Platform::EscapeControls(strOwn);
  // Escaped after joining, so that the address and command from the context are covered as well as
  // the component's message. Code "1.100003" with message "gone" ends in "(1.100003 gone)".
  return Platform::EscapeControls(strExplained + " (" + strOwn + ")");
}

std::string UnreachableReason(const std::string& strAddress, int nTimeoutMs) {
  // Without a colon, substr takes the whole text as the host and the port stays 80, the usual one
  // of HTTP.
  const std::size_t nColon = strAddress.rfind(':');
  const std::string strHost = strAddress.substr(0, nColon);
  int nPort = 80;
  if (nColon != std::string::npos) {
    const std::optional<int> port = Number(strAddress.substr(nColon + 1));
    // An unusable port gives the empty result, the same as a connection that worked: the caller
    // learns only of an address that was really tried.
    if (!port || *port < 1 || *port > 65535) return {};
    nPort = *port;
  }
  const std::optional<std::uint32_t> address = Platform::ResolveIPv4(strHost);
  if (strHost.empty() || !address) return {};
  Platform::CSocket socket;
  // A connection is made only to see whether one is taken; nothing is sent. The call can hold the
  // calling thread for as long as |nTimeoutMs|.
  if (socket.Connect(*address, static_cast<std::uint16_t>(nPort), nTimeoutMs)) return {};
  return "cannot connect to " + Platform::EscapeControls(strAddress) + ": is the service running?";
}

std::string AddressOfUrl(const std::string& strUrl) {
  const std::size_t nScheme = strUrl.find("://");
  if (nScheme == std::string::npos) return {};
  const std::size_t nStart = nScheme + 3;
  const std::size_t nEnd = strUrl.find_first_of("/?#", nStart);
  const std::string strHost =
      strUrl.substr(nStart, nEnd == std::string::npos ? nEnd : nEnd - nStart);
  // An "@" would bring a user name into the address, and a "%" is a placeholder or an escape;
  // neither leaves a plain host that could be shown or connected to.
  return strHost.find_first_of("@%") == std::string::npos ? strHost : std::string();
}

std::string NoReplyToChange(const std::string& strSee) {
  return "no reply: the change may have been made; see `" + strSee + "`";
}

}  // namespace TarvexTool
