#pragma once

#include <string>

namespace converter {

// Renders one document into a private scratch folder and writes its pages into output_folder
// (which ends in '/'), logging the document's Input, Output and Status lines.
void convert_document(const std::string& document_path, const std::string& output_folder);

// Mode 0 lists the scratch folder's files into page_images in page order; mode 1 deletes them
// and removes the folder. Appends '/' to `folder` when missing.
void scan_scratch_folder(std::string& folder, int mode);

} // namespace converter
