#pragma once

#include <string>

namespace converter {

// Appends the documents one input names (a document, or the .xps files of a folder, with -d of its
// whole tree) to found_documents, with their roots to document_roots.
void expand_input(const std::string& input);

// The .xps files of one folder (not of its sub-folders). Appends '/' to `folder` when missing.
void collect_folder_documents(std::string& folder, const std::string& root);

// The .xps files of a folder, then depth first of every folder below it, all with one root.
void collect_tree_documents(std::string& folder, const std::string& root);

} // namespace converter
