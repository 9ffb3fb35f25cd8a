// Steps both runners take the same way: a file's phase change, the verification code of a demand
// and the service's word on an arrived file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/ComBstr.h"
#include "tools/tarvex-upload/ProgressView.h"

namespace TarvexTool {

// Asks the user for a code with the prompt given (nothing: no answer).
using AskCodeFn = std::function<std::optional<std::string>(const std::string& strPrompt)>;

// Moves |file| to |phase| unless it is there or already finished, and tells |view|.
void MoveToPhase(CProgressView& view, SFileProgress& file, EPhase phase, double dNow);

// The code for the |nAttempt|-th demand (from 1) of |file|: |strGiven| first, then what the user
// types, three demands at most. Nothing when there is none, with the reason in |pstrFailure|.
std::optional<std::string> ObtainVerificationCode(const std::string& strGiven,
                                                  const AskCodeFn& askCode, CProgressView& view,
                                                  const SFileProgress& file, std::size_t nAttempt,
                                                  std::string* pstrFailure);

// Why the service's |verdict| keeps an ended transfer from counting as arrived; empty when the
// file arrived whole.
std::string VerdictProblem(const SVerdict& verdict);

// The service's word on the upload of a video id (nothing: none to be had).
using VerdictFn = std::function<std::optional<SVerdict>(const std::string& strVid)>;

// Asks |verdictOf| (when set) about |file|'s upload and keeps the answer on |file|. Why the file
// does not count as arrived; empty when it does, or when there is no word to go by.
std::string TakeVerdict(const VerdictFn& verdictOf, SFileProgress& file);

// The code for a demand (as ObtainVerificationCode) with the random key it goes with, as
// StartUploadWithVerification takes them.
struct SVerificationAnswer {
  CComBSTR bstrKey;
  CComBSTR bstrCode;
};
std::optional<SVerificationAnswer> AnswerVerification(const std::string& strGiven,
                                                      const AskCodeFn& askCode, CProgressView& view,
                                                      const SFileProgress& file,
                                                      std::size_t nAttempt,
                                                      std::string* pstrFailure);

// Keeps the first sample of |file|'s transfer (|llUploaded| at |dNow|), from which the average
// speed is measured; later ones change nothing.
void NoteTransferSample(SFileProgress& file, std::int64_t llUploaded, double dNow);

}  // namespace TarvexTool
