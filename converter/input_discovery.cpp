#include "converter/input_discovery.h"

namespace converter {

void
expand_input(const std::string&)
{
}

void
collect_folder_documents(std::string&, const std::string&)
{
}

void
collect_tree_documents(std::string&, const std::string&)
{
}

}  // namespace converter
