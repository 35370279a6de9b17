#pragma once

#include <string>

namespace converter {

class BatchRendering;

// Renders one document into a private scratch folder and writes its pages into output_folder
// (which ends in '/'), logging the document's Input, Output and Status lines. Within a batch
// rendering its last images may still be under way when this returns: its lines are logged once
// they and every document before it are complete (see finish_document_writing).
void convert_document(const std::string& document_path, const std::string& output_folder);

// Waits until every document handed to convert_document is complete and logged. 0 when the run
// was interrupted: the documents not complete then are not logged.
int finish_document_writing(BatchRendering& rendering);

// The modes of scan_scratch_folder; any mode but scratch_delete lists.
inline constexpr int scratch_list = 0;
inline constexpr int scratch_delete = 1;

// scratch_list appends the folder's files to page_images in page order; scratch_delete deletes
// them and removes the folder. Appends '/' to `folder` when missing. Conversion does not call it:
// each document's scratch folder is read page by page as it renders and is removed by its owner.
void scan_scratch_folder(std::string& folder, int mode);

} // namespace converter
