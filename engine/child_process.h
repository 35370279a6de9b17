#pragma once

#include <cstdint>
#include <sys/types.h>

namespace engine {

// Exit code of a rendering process that ended by itself without finishing its work.
constexpr int exit_internal = 4;

// Forks a child joined to this process by a sequenced-packet socket, and sets `fd` to this
// process's end of it. The child ends with its parent and keeps, besides standard input, output
// and error, only its own end, which it gets in `fd` (descriptor 3). Answers the child's pid in
// the parent, 0 in the child, or -1 with a message.
pid_t fork_connected(int& fd);

// Gives the calling process the signal dispositions and mask of a fresh program.
void reset_signals();

// Names the calling process as `ps` and `pgrep` show it (at most 15 characters).
void name_process(const char* name);

// Caps the calling process's address space (not in sanitizer builds, which reserve far more
// than they use).
void limit_address_space(std::int64_t bytes);

// Waits for child `pid` and answers its status.
int wait_for_child(pid_t pid);

} // namespace engine
