// Compiled (not run) for i686: the records' 32-bit sizes and offsets.
#include "pendrax/RecordLayout.h"

static_assert(sizeof(void*) == 4, "this check is for the 32-bit build");
static_assert(pendrax_layout::P == 4);
