#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// Whether pages may be written below `temp_folder`: it must be a folder, and one that other users
// (group or world) can write to must have the sticky bit, or they could swap a scratch folder for
// a link of theirs. 1 when it is safe; 0 with a one-line explanation in `problem` otherwise.
int check_temp_folder(const std::string& temp_folder, std::string& problem);

// A private scratch folder (mode 0700, owned by this user) below the temporary folder, held open
// from the moment it is made: listing and deleting go through the descriptor, so a folder renamed
// aside and replaced by a link is never followed, and only this folder's own files are ever
// deleted. The descriptor holds an exclusive flock for the folder's whole life, which marks the
// run as alive to remove_stale_scratch_folders; forked children inherit it (close-on-exec), so a
// living child keeps the folder alive too.
//
// Only the process that made the folder empties and removes it: in a forked child, remove() and
// the destructor just close the child's descriptors.
class ScratchFolder {
public:
    ScratchFolder() = default;
    ~ScratchFolder();
    ScratchFolder(ScratchFolder&& other) noexcept;
    ScratchFolder& operator=(ScratchFolder&& other) noexcept;
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Makes a fresh folder named `prefix` plus six random characters in `temp_folder` (with or
    // without a trailing '/') and hands its owner to `made`, which first lets go of any folder
    // it held. 0 when the temporary folder fails check_temp_folder or the folder cannot be made,
    // opened, locked or verified as ours.
    static int
    create(const std::string& temp_folder, const std::string& prefix, ScratchFolder& made);

    // Whether this owner holds a folder.
    bool
    is_open() const
    {
        return fd_ >= 0;
    }
    // The folder's path, ending in '/' (empty when none is held): for naming files to write.
    const std::string&
    path() const
    {
        return path_;
    }
    // The open folder, -1 when none is held.
    int
    fd() const
    {
        return fd_;
    }

    // The names (not paths) of the regular files directly inside, in folder_order_less order;
    // sub-folders, links and other entries are passed over. 0 when the folder cannot be read.
    int list_files(std::vector<std::string>& names) const;

    // Deletes one file directly inside by name (no '/' allowed). 0 when it cannot.
    int remove_file(const std::string& name) const;

    // Deletes the regular files directly inside, then removes the folder itself if its name
    // still leads to this very folder and nothing else is left in it (a sub-folder inside is
    // never removed, and then the folder stays). Lets go of the folder either way; calling it
    // again does nothing. 1 when the folder is gone, 0 when it stayed or none was held.
    int remove();

private:
    void close_descriptors();

    std::string path_;
    std::string name_;   // the folder's own name in its parent
    int fd_ = -1;        // the folder, locked
    int parent_fd_ = -1; // the temporary folder it was made in
    pid_t owner_pid_ = 0;
};

// Removes scratch folders left in `temp_folder` by this user's runs that are no longer alive
// (after a kill, nothing of theirs could clean up): folders named `prefix` plus six characters
// of [A-Za-z0-9], real folders (not links), owned by the effective user with mode exactly 0700,
// whose flock can be taken at once. Only regular files directly inside are deleted; a folder
// holding anything else stays. Skips everything when the temporary folder fails
// check_temp_folder. Answers how many folders it removed.
int remove_stale_scratch_folders(const std::string& temp_folder, const std::string& prefix);

} // namespace platform
