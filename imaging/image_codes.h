#pragma once

#include "pixwell/image_codes.h"

// The converter's view of the image library's numbering (option ids, format and compression codes)
// and entry-point types: the library's own, named imaging::... here.
namespace imaging {
using namespace pixwell;
} // namespace imaging
