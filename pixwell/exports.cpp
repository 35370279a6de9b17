// The module's own translation unit. The entry points come from the static core, which is linked
// whole; the version script exports only them.
#include "pixwell/pixwell.h"
