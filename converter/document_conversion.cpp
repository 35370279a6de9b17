#include "converter/document_conversion.h"

#include "converter/document_writer.h"
#include "converter/options.h"
#include "converter/run_log.h"
#include "platform/files.h"
#include "platform/interrupts.h"

namespace converter {

BatchConversion::BatchConversion() = default;

BatchConversion::~BatchConversion()
{
    stop();
}

int
BatchConversion::start(const std::vector<std::string>& documents)
{
    return rendering_.start(documents);
}

DocumentWriter*
BatchConversion::find_writer(std::int32_t id, DocumentWriter* current)
{
    if (current != nullptr && current->id() == id) {
        return current;
    }
    for (auto& writer : finishing_) {
        if (writer->id() == id) {
            return writer.get();
        }
    }
    return nullptr;
}

void
BatchConversion::dispatch(DocumentWriter* current)
{
    std::vector<ImageJobPool::Result> results;
    results.swap(results_);
    for (const ImageJobPool::Result& result : results) {
        DocumentWriter* writer = find_writer(job_document(result.tag), current);
        if (writer != nullptr) {
            writer->job_done(result);
        }
    }
}

int
BatchConversion::wait_and_dispatch(DocumentWriter* current)
{
    // Jobs that ran on this thread have their results already.
    const int going = results_.empty() && rendering_.can_wait() ? rendering_.wait(results_) : 1;
    dispatch(current);
    return going && rendering_.interrupted() == 0;
}

// Completes the documents at the front whose jobs have all ended, in batch order.
void
BatchConversion::complete_finished_documents()
{
    while (!finishing_.empty() && finishing_.front()->done()) {
        std::unique_ptr<DocumentWriter> writer = std::move(finishing_.front());
        finishing_.pop_front();
        const std::string status = writer->complete();
        run_log += writer->lines;
        append_log_line(status);
    }
}

// Before a document's turn, the documents still being written whose deletion of their source
// could change what this one finds are completed.
int
BatchConversion::settle_documents_before(const std::string& document_path)
{
    if (options.delete_source != 1) {
        return 1;
    }
    platform::FileIdentity identity;
    const int has_identity = platform::file_identity(document_path, identity);
    for (;;) {
        int depends = 0;
        for (const auto& writer : finishing_) {
            const DocumentRender& render = writer->render();
            depends |= render.path == document_path ||
                (has_identity && render.has_identity && render.identity.device == identity.device &&
                 render.identity.inode == identity.inode);
        }
        if (!depends) {
            return 1;
        }
        if (wait_and_dispatch(nullptr) == 0) {
            return 0;
        }
        complete_finished_documents();
    }
}

void
BatchConversion::convert(const std::string& document_path, const std::string& output_folder)
{
    std::string lines;
    lines += "Input=" + escape_log_text(document_path) + "\r\n";
    lines += "Output=" + escape_log_text(output_folder) + "\r\n";
    if (settle_documents_before(document_path) == 0) {
        return;
    }
    // page_images lists this document's page files, each as it is taken.
    page_images.clear();
    auto writer = std::make_unique<DocumentWriter>(
        *this, rendering_.take(document_path), output_folder, page_images);
    writer->lines = lines;
    DocumentWriter* current = writer.get();
    int going = 1;
    for (;;) {
        // Completing a document waits for its release, and the events that come meanwhile may
        // be this document's: it is fed after them, before waiting for more.
        complete_finished_documents();
        const int fed = current->feed();
        if (fed < 0) {
            going = 0;
            break;
        }
        if (fed > 0) {
            break;
        }
        if (wait_and_dispatch(current) == 0) {
            going = 0;
            break;
        }
    }
    // Also when interrupted: its jobs under way are accounted to it until the run ends.
    finishing_.push_back(std::move(writer));
    if (!going) {
        return;
    }
    complete_finished_documents();
    // The documents still being written stay few: each one holds its pages.
    while (finishing_.size() > rendering_.documents_in_writing()) {
        if (wait_and_dispatch(nullptr) == 0) {
            return;
        }
        complete_finished_documents();
    }
}

// After an interruption: the image jobs under way end, and the documents whose images are all
// written are logged (and their sources deleted), in batch order up to the first that is not.
void
BatchConversion::log_what_was_complete()
{
    rendering_.end_jobs(results_);
    dispatch(nullptr);
    complete_finished_documents();
    finishing_.clear();
    names_in_flight_.clear();
}

int
BatchConversion::finish()
{
    while (!finishing_.empty()) {
        if (interrupted() != 0 || wait_and_dispatch(nullptr) == 0) {
            log_what_was_complete();
            return 0;
        }
        complete_finished_documents();
    }
    return 1;
}

int
BatchConversion::stop()
{
    rendering_.stop();
    finishing_.clear();
    return rendering_.interrupted();
}

void
convert_document(const std::string& document_path, const std::string& output_folder)
{
    BatchConversion batch;
    batch.start({document_path});
    batch.convert(document_path, output_folder);
    batch.finish();
    if (batch.stop() != 0) {
        platform::end_by_signal(batch.interrupted());
    }
}

} // namespace converter
