#include "converter/batch.h"

#include "converter/options.h"

namespace converter {

int
check_output_folder()
{
    return options.output_folder.empty() ? 1 : 0;
}

int
convert_all()
{
    return 0;
}

}  // namespace converter
