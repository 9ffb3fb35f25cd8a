/*
 * Moves a file between phases, finds the answer to a demand for a verification code, and puts a
 * bad service verdict into words. Nothing here keeps state: the caller counts the demands, and
 * fails the file when a reason comes back.
 */
#include "tools/tarvex-upload/RunnerSteps.h"

#include "platform/Text.h"

namespace TarvexTool {

namespace {
constexpr std::size_t kMaxCodeAttempts = 3;
}  // namespace

void MoveToPhase(CProgressView& view, SFileProgress& file, EPhase phase, double dNow) {
  // A finished phase is final, so a late event can neither reopen the file nor overwrite
  // dFinished.
  if (file.phase == phase || IsFinished(file.phase)) return;
  file.phase = phase;
  if (IsFinished(phase)) file.dFinished = dNow;
  view.OnPhase(file, dNow);
}

std::optional<std::string> ObtainVerificationCode(const std::string& strGiven,
                                                  const AskCodeFn& askCode, CProgressView& view,
                                                  const SFileProgress& file, std::size_t nAttempt,
                                                  std::string* pstrFailure) {
  std::optional<std::string> code;
  // With a given code, demand 1 uses it without a prompt, demands 2 and 3 ask, and demand 4 fails
  // unasked. Without askCode, demand 2 already fails.
  if (nAttempt == 1 && !strGiven.empty()) {
    code = strGiven;
  } else if (nAttempt <= kMaxCodeAttempts && askCode) {
    view.OnPrompt();
    const std::string strName = Platform::EscapeControls(file.strName);
    code = askCode(nAttempt == 1 ? "Verification code for " + strName + ": "
                                 : "Code refused. Verification code for " + strName + ": ");
  }
  if (code && !code->empty()) return code;
  if (pstrFailure != nullptr) {
    *pstrFailure = nAttempt == 1 ? "the service wants a verification code (pass --code)"
                                 : "the service refused the verification code";
  }
  return std::nullopt;
}

std::string VerdictProblem(const SVerdict& verdict) {
  if (verdict.bComplete && verdict.bDigestsMatch) return {};
  return verdict.bComplete ? "service verdict: the assembled file's digests differ"
                           : "service verdict: the file is incomplete";
}

}  // namespace TarvexTool
