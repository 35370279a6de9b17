#include "converter/output_naming.h"

namespace converter {

void
choose_output_name(const std::string& wanted, std::string& final_name)
{
    final_name = wanted;
}

void
make_numbered_name(const std::string& name, std::string& numbered)
{
    numbered = name;
}

}  // namespace converter
