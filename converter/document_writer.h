#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "converter/document_rendering.h"
#include "converter/image_jobs.h"

namespace converter {

class BatchConversion;

// One document from its turn until every one of its images is written: its pages are taken in
// page order as they come, each page's name chosen in turn and its job handed over at once. Each
// page file taken is appended to `listed_pages` before its job is made.
class DocumentWriter {
public:
    DocumentWriter(
        BatchConversion& batch,
        std::unique_ptr<DocumentRender> render,
        const std::string& folder,
        std::vector<std::string>& listed_pages);

    // Hands over jobs for the pages that have come. 1 once every page is accounted for and
    // every job handed over; -1 when the run was interrupted.
    int feed();

    // Takes the result of one of its jobs.
    void job_done(const ImageJobPool::Result& result);

    // Every page is accounted for and every job has ended.
    int
    done() const
    {
        return fed_ && jobs_ == 0;
    }

    // Deletes the source when everything came out, ends the rendering and answers the status
    // line.
    std::string complete();

    std::int32_t
    id() const
    {
        return render_->id;
    }
    const DocumentRender&
    render() const
    {
        return *render_;
    }

    std::string lines; // the document's log lines, before its status

private:
    int multipage() const;
    int start_page_job(int page_number);
    int start_multipage_job();
    int choose_free_name(const std::string& wanted, std::string& name);
    void remove_multipage_files();

    BatchConversion& batch_;
    std::unique_ptr<DocumentRender> render_;
    std::string folder_;
    std::vector<std::string>& listed_pages_; // every page file taken, in page order
    std::vector<int> pages_;                 // page numbers of a multi-page job
    std::vector<std::string> job_names_;     // by page number: the name its job writes
    int next_page_ = 1;
    int fed_ = 0;
    int jobs_ = 0;
    int all_written_ = 1;
    int rendered_ = 0;
    int source_kept_ = 1; // the source stayed the file it was while its pages were rendered
};

// A job's tag: its document and its page number, 0 for a multi-page job.
std::int64_t job_tag(std::int32_t document, int page_number);
std::int32_t job_document(std::int64_t tag);

} // namespace converter
