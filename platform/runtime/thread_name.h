#pragma once
// Thread naming in place of the SDK runtime's rex::thread::set_current_thread_name.

#include <string_view>

namespace rex::thread {

// Names the calling thread for debuggers, profilers and crash dumps.
void set_current_thread_name(std::string_view name);

}  // namespace rex::thread
