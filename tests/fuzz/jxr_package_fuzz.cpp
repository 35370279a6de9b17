// A package as the engine opens it: read as a zip archive, its JPEG XR parts rewritten as PNG in
// a new in-memory package. Beyond what the sanitizers catch, a package made must open as a zip
// archive holding no part the one read does not (folder entries and unreadable parts are left
// out).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mupdf/fitz.h>
#include <string>
#include <unistd.h>

#include "engine/jxr_package.h"

namespace {

[[noreturn]] void
fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// One renderer context for the whole process, as a render worker keeps one.
fz_context*
context()
{
    static fz_context* ctx = [] {
        fz_context* made = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        if (made == nullptr) {
            fail("no renderer context");
        }
        return made;
    }();
    return ctx;
}

// The file each input is written to, since the package rewrite reads a path. One per process,
// in the temporary folder, removed at exit.
const std::string&
package_path()
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") +
            "/jxr-package-fuzz.XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            fail("cannot make the package file");
        }
        ::close(fd);
        return pattern;
    }();
    static const struct Remover {
        ~Remover()
        {
            std::remove(path.c_str());
        }
    } remover;
    return path;
}

// The number of parts of a zip archive, in memory when `package` is given, else the file at
// `path`; -1 when it does not open as one.
int
count_parts(fz_context* ctx, fz_buffer* package, const char* path)
{
    int parts = -1;
    fz_stream* stream = nullptr;
    fz_archive* archive = nullptr;
    fz_var(parts);
    fz_var(stream);
    fz_var(archive);
    fz_try(ctx)
    {
        if (package != nullptr) {
            stream = fz_open_buffer(ctx, package);
            archive = fz_open_zip_archive_with_stream(ctx, stream);
        } else {
            archive = fz_open_zip_archive(ctx, path);
        }
        parts = fz_count_archive_entries(ctx, archive);
    }
    fz_always(ctx)
    {
        fz_drop_archive(ctx, archive);
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        parts = -1;
    }
    return parts;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fz_context* ctx = context();
    const std::string& path = package_path();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        fail("cannot write the package file");
    }
    fz_buffer* package = engine::create_package_without_jxr(ctx, path.c_str());
    if (package != nullptr) {
        // Folder entries and parts that cannot be read are left out; nothing is added.
        const int made = count_parts(ctx, package, nullptr);
        if (made < 0 || made > count_parts(ctx, nullptr, path.c_str())) {
            fail("broken promise: the package made holds parts the one read does not");
        }
        fz_drop_buffer(ctx, package);
    }
    return 0;
}
