// Factories of the built-in entries of the component table. Not part of the component's API.
#pragma once

#include "platform/ComTypes.h"

namespace Host {

HRESULT CreateLoginData(REFIID riid, void** ppv);
HRESULT CreateReportRecord(REFIID riid, void** ppv);
HRESULT CreateTarvexSettings(REFIID riid, void** ppv);

}  // namespace Host
