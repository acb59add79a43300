#pragma once
// The options the runtime layer itself owns (in place of the SDK runtime's own flags). Most
// are read by name through rex::cvar::Query; the storage below is what the program reads or
// writes directly.

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/runtime/cvar.h"

REXCVAR_DECLARE_BOOL(fullscreen);
REXCVAR_DECLARE_INT32(monitor);
REXCVAR_DECLARE_STRING(profile_root);
REXCVAR_DECLARE_STRING(profile_name);
