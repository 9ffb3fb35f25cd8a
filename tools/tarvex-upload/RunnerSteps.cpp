#include "tools/tarvex-upload/RunnerSteps.h"

#include "platform/Random.h"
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

std::string TakeVerdict(const VerdictFn& verdictOf, SFileProgress& file) {
  if (!verdictOf || file.strVid.empty()) return {};
  file.verdict = verdictOf(file.strVid);
  // A file the service does not hold intact is no success, whatever the transfer said.
  return file.verdict ? VerdictProblem(*file.verdict) : std::string();
}

std::optional<SVerificationAnswer> AnswerVerification(const std::string& strGiven,
                                                      const AskCodeFn& askCode, CProgressView& view,
                                                      const SFileProgress& file,
                                                      std::size_t nAttempt,
                                                      std::string* pstrFailure) {
  const std::optional<std::string> code =
      ObtainVerificationCode(strGiven, askCode, view, file, nAttempt, pstrFailure);
  if (!code) return std::nullopt;
  SVerificationAnswer answer;
  answer.bstrKey = CComBSTR(Platform::Utf8ToUtf16(Platform::RandomHex(16)));
  answer.bstrCode = CComBSTR(Platform::Utf8ToUtf16(*code));
  return answer;
}

void NoteTransferSample(SFileProgress& file, std::int64_t llUploaded, double dNow) {
  if (file.dTransferSampled >= 0 || file.dTransferBegin < 0) return;
  file.dTransferSampled = dNow;
  file.llTransferSampled = llUploaded;
}

}  // namespace TarvexTool
