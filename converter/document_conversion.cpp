#include "converter/document_conversion.h"

namespace converter {

void
convert_document(const std::string&, const std::string&)
{
}

void
scan_scratch_folder(std::string&, int)
{
}

}  // namespace converter
