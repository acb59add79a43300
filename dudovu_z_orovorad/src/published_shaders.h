#pragma once
// The published shader texts the build links into the renderer, as they were published: AMD's
// A portability header and FSR 1 header (1.20210629) and the SMAA reference shader (2013).
// Each pass puts its own preamble and glue around them.

#include <string_view>

namespace dudovu_z_orovorad::published {

std::string_view FfxA();
std::string_view FfxFsr1();
std::string_view SmaaReference();

}  // namespace dudovu_z_orovorad::published
