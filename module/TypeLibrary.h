// The component's type library TARVEXUPLOADLib: its id and version as embedded in the DLL
// (resource "TYPELIB" 1) and registered by DllRegisterServer.
#pragma once

#include "platform/ComTypes.h"

#define TVX_LIBID_TARVEXUPLOADLIB_TEXT "{76A92254-B24E-44D2-8054-E66B29C598DA}"

inline constexpr GUID LIBID_TARVEXUPLOADLib = TvxGuidFromString(TVX_LIBID_TARVEXUPLOADLIB_TEXT);
inline constexpr WORD kTypeLibMajorVersion = 1;
inline constexpr WORD kTypeLibMinorVersion = 0;
inline constexpr LCID kTypeLibLcid = 1033;
