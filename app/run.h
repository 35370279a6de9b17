#pragma once

namespace app {

// The program's entry: the run order of the whole system. The handles and the show state are not
// used. Always answers 0.
int WinMain(void* instance, void* previous_instance, const char* command_line, int show_state);

} // namespace app
