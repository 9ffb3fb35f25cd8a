// Steps both runners take the same way: a file's phase change, the verification code of a demand
// and the service's word on an arrived file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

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

}  // namespace TarvexTool
