// The binding of Pendrax.dll: loaded from the server's own folder and bound
// by name, once per process, before the first object is created.
#pragma once

#include "pendrax/Pendrax.h"

#include <windows.h>

namespace pendrax {

#define PENDRAX_POINTER_TYPE(name, result, params) using P##name = result(PENDRAX_CALL*) params;
PENDRAX_FUNCTIONS(PENDRAX_POINTER_TYPE)
#undef PENDRAX_POINTER_TYPE

// Every function, nil when not bound.
struct TPendraxFunctions {
#define PENDRAX_FIELD(name, result, params) P##name name = nullptr;
    PENDRAX_FUNCTIONS(PENDRAX_FIELD)
#undef PENDRAX_FIELD
};

extern HMODULE PendraxHandle;
extern bool PendraxLoaded;
extern TPendraxFunctions Vantrel;

// Binds all sixty functions of a loaded Pendrax.dll by name; false when one
// is missing.
bool BindPendrax(HMODULE module, TPendraxFunctions& functions);
// Loads "Pendrax.dll" from the folder of the module holding this code and
// binds all sixty functions; on any miss it releases the module and leaves
// every pointer nil.
bool LoadPendrax();
// Releases the module; false when nothing was loaded or the release failed.
// Never called under the loader lock.
bool UnloadPendrax();
// Runs LoadPendrax once per process, whichever thread comes first; the others
// wait for its result.
bool EnsurePendrax();

}  // namespace pendrax
