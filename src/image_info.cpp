/*
 * Merges the generated guest function table with the host functions that stand in for title
 * functions, checks such a table and wraps it in an image description. The host entries come from
 * the device wrappers and a local list and are sorted by address, so one pass can weave them into
 * the ascending generated table. The checker collects the host entries afresh instead of relying
 * on the merge. The image description only points at the table, so the table has to outlive it.
 */
#include "src/image_info.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "src/device_wrappers.h"
#include "src/title_hooks.h"

namespace larkmoor {
namespace {

struct Replacement {
  uint32_t guest_address;
  // Goes into the mapping table; body serves only to recognise the replaced title function.
  PPCFunc* host;
  PPCFunc* body;
};
const Replacement kReplacements[] = {
    {0x8221BA10, &LarkmoorAudioWorkerMixHook, &sub_8221BA10},
    {0x82273560, &LarkmoorFmodMixHook, &sub_82273560},
};

bool IsReplacedBody(PPCFunc* function) {
  for (const auto& w : kDeviceWrappers) {
    if (w.body == function) return true;
  }
  for (const auto& r : kReplacements) {
    if (r.body == function) return true;
  }
  return false;
}

}  // namespace

std::vector<PPCFuncMapping> HostMappings() {
  std::vector<PPCFuncMapping> entries;
  entries.reserve(kDeviceWrappers.size() + std::size(kReplacements));
  for (const auto& w : kDeviceWrappers) entries.push_back({w.guest_address, w.wrapper});
  for (const auto& r : kReplacements) entries.push_back({r.guest_address, r.host});
  // The two lists are simply appended, so only this sort gives the ascending order that the merge
  // depends on.
  std::sort(entries.begin(), entries.end(),
            [](const PPCFuncMapping& a, const PPCFuncMapping& b) { return a.guest < b.guest; });
  return entries;
}

std::vector<PPCFuncMapping> BuildMappingTable(const PPCFuncMapping* generated) {
  const auto host = HostMappings();
  std::vector<PPCFuncMapping> table;
  size_t h = 0;
  // A null table yields the host entries alone. An entry with just one half zero does not end the
  // loop; it is copied, and validation reports it.
  for (const PPCFuncMapping* g = generated; g && (g->guest || g->host); ++g) {
    while (h < host.size() && host[h].guest < g->guest) table.push_back(host[h++]);
    // h stays where it is, so the host entry goes in before the next higher generated address, or
    // after the loop. With a generated entry at 0x8221BA10, that entry is skipped and
    // LarkmoorAudioWorkerMixHook takes its place.
    if (h < host.size() && host[h].guest == g->guest) continue;  // a replaced body
    table.push_back(*g);
  }
  while (h < host.size()) table.push_back(host[h++]);
  table.push_back({0, nullptr});
  return table;
}

std::string ValidateMappingTable(const PPCFuncMapping* table, size_t max_entries) {
  if (!table) return "no table";
  // Exclusive end, 0x820E0000 + 0x007151F4 = 0x827F51F4, summed in 64 bits so that it cannot wrap.
  const uint64_t code_end = uint64_t{kTitleCodeBase} + kTitleCodeSize;
  std::unordered_set<PPCFunc*> hosts;
  uint64_t previous = 0;
  size_t count = 0;
  for (;; ++count) {
    // Tested before the entry is read, so nothing at or past max_entries is touched; the
    // terminator counts towards the limit.
    if (count >= max_entries) return fmt::format("no {{0, 0}} within {} entries", max_entries);
    const PPCFuncMapping& e = table[count];
    if (e.guest == 0 && e.host == nullptr) break;
    if (e.host == nullptr)
      return fmt::format("entry {} ({:08X}) has no host function", count, e.guest);
    if (e.guest < kTitleCodeBase || e.guest >= code_end) {
      return fmt::format("entry {} ({:08X}) lies outside the code", count, e.guest);
    }
    if (e.guest % 4 != 0)
      return fmt::format("entry {} ({:08X}) is not a multiple of 4", count, e.guest);
    if (count > 0 && e.guest <= previous) {
      return fmt::format("entry {} ({:08X}) does not ascend from {:08X}", count, e.guest, previous);
    }
    if (!hosts.insert(e.host).second) {
      return fmt::format("entry {} ({:08X}) repeats a host function", count, e.guest);
    }
    // Catches a replaced body under any address, where a guest call would bypass the host
    // function.
    if (IsReplacedBody(e.host)) {
      return fmt::format("entry {} ({:08X}) lists a body that a host function replaces", count,
                         e.guest);
    }
    previous = e.guest;
  }
  // count is now the terminator's index, and the strict ascent checked above is what makes the
  // binary search valid.
  for (const PPCFuncMapping& want : HostMappings()) {
    const PPCFuncMapping* end = table + count;
    const PPCFuncMapping* it =
        std::lower_bound(table, end, want.guest,
                         [](const PPCFuncMapping& e, uint64_t guest) { return e.guest < guest; });
    if (it == end || it->guest != want.guest || it->host != want.host) {
      return fmt::format("{:08X} does not hold its host function", want.guest);
    }
  }
  return {};
}

PPCImageInfo MakeImageInfo(const PPCFuncMapping* table) {
  PPCImageInfo info{};
  info.code_base = kTitleCodeBase;
  info.code_size = kTitleCodeSize;
  info.image_base = kTitleImageBase;
  info.image_size = kTitleImageSize;
  info.func_mappings = table;
  info.uses_crt_heap = 0;
  info.kernel_init = nullptr;
  const uint8_t switches[8] = {0, 1, 1, 1, 0, 1, 0, 1};
  std::copy(std::begin(switches), std::end(switches), info.switches);
  info.reserved1 = 0;
  return info;
}

}  // namespace larkmoor
