/*
 * Gives out three embedded texts as string views over bytes linked into the program; nothing is
 * copied, and the views stay valid for the whole run.
 */
#include "dudovu_z_orovorad/src/published_shaders.h"

extern "C" const unsigned char published_ffx_a_h[];
extern "C" const unsigned char published_ffx_a_h_end[];
extern "C" const unsigned char published_ffx_fsr1_h[];
extern "C" const unsigned char published_ffx_fsr1_h_end[];
extern "C" const unsigned char published_smaa_hlsl[];
extern "C" const unsigned char published_smaa_hlsl_end[];

namespace dudovu_z_orovorad::published {
namespace {

// The length is the distance between the two symbols, so the text needs no terminating zero and
// readers must not count on one.
std::string_view Text(const unsigned char* begin, const unsigned char* end) {
  return {reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin)};
}

}  // namespace

std::string_view FfxA() { return Text(published_ffx_a_h, published_ffx_a_h_end); }
std::string_view FfxFsr1() { return Text(published_ffx_fsr1_h, published_ffx_fsr1_h_end); }
std::string_view SmaaReference() { return Text(published_smaa_hlsl, published_smaa_hlsl_end); }

}  // namespace dudovu_z_orovorad::published
