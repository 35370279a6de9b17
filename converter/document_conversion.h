#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "converter/document_rendering.h"
#include "converter/image_jobs.h"

namespace converter {

class DocumentWriter;

// One batch's conversion: its rendering, the documents whose images are still being written (in
// batch order) and the names their jobs under way will write. Everything is called from the
// converter's thread.
class BatchConversion {
public:
    BatchConversion();
    ~BatchConversion();
    BatchConversion(const BatchConversion&) = delete;
    BatchConversion& operator=(const BatchConversion&) = delete;

    // Starts the rendering of `documents`, the batch in its order.
    int start(const std::vector<std::string>& documents);

    // Converts the document at its turn into output_folder (which ends in '/'). Its last images
    // may still be under way when this returns: its log lines are logged once they and every
    // document before it are complete.
    void convert(const std::string& document_path, const std::string& output_folder);

    // Waits until every document handed to convert is complete and logged. 0 when the run was
    // interrupted: then only the documents complete by then, in batch order up to the first one
    // that is not, are logged.
    int finish();

    // Stops the rendering; the signal that interrupted the run, 0 when none did.
    int stop();

    int
    interrupted() const
    {
        return rendering_.interrupted();
    }

    // For the documents' writers.
    BatchRendering&
    rendering()
    {
        return rendering_;
    }
    std::set<std::string>&
    names_in_flight()
    {
        return names_in_flight_;
    }
    std::vector<ImageJobPool::Result>&
    results()
    {
        return results_;
    }
    // Waits for the next happening and hands finished jobs to their documents (`current` is
    // the one at its turn, not yet among those finishing). 0 when interrupted.
    int wait_and_dispatch(DocumentWriter* current);

private:
    DocumentWriter* find_writer(std::int32_t id, DocumentWriter* current);
    void dispatch(DocumentWriter* current);
    void complete_finished_documents();
    int settle_documents_before(const std::string& document_path);
    void log_what_was_complete();

    BatchRendering rendering_;
    std::set<std::string> names_in_flight_;
    std::vector<ImageJobPool::Result> results_;
    std::deque<std::unique_ptr<DocumentWriter>> finishing_;
};

// Renders one document into a private scratch folder and writes its pages into output_folder
// (which ends in '/'), logging the document's Input, Output and Status lines: a batch of one.
void convert_document(const std::string& document_path, const std::string& output_folder);

} // namespace converter
