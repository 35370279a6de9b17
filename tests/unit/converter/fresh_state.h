#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "converter/options.h"
#include "tests/unit/platform/temp_dir.h"

// The process-wide options at their defaults and every run list empty, as a run begins.
inline void
reset_run_state()
{
    converter::set_default_options();
    converter::input_args.clear();
    converter::found_documents.clear();
    converter::document_roots.clear();
    converter::page_images.clear();
    converter::run_log.clear();
}

// Files (holding "x") and folders below a temporary folder; a name ending in '/' is a folder.
inline void
make_entries(const TempDir& dir, const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        const std::string path = dir / name;
        if (name.back() == '/') {
            std::filesystem::create_directories(path);
        } else {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream(path) << "x";
        }
    }
}
