// The image description and the mapping table: the generated functions merged with the host
// functions at their title addresses, and the validator the start-up relies on.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/device_wrappers.h"
#include "src/image_info.h"
#include "src/title_hooks.h"
#include "tests/main/guest_fixture.h"

namespace {

// Distinct generated functions for a synthetic table.
template <int N>
void Generated(PPCContext& ctx, uint8_t*) {
  // A different constant in each instance keeps the bodies distinct, so that a linker which folds
  // identical functions cannot give two of them one address. The validator rejects a host function
  // that appears twice.
  ctx.r3.u64 = N;
}

std::vector<PPCFuncMapping> GeneratedTable() {
  // Includes an entry at a wrapped device function, which the merge must drop.
  return {{0x820E0010, &Generated<1>},
          {0x821B4B28, &Generated<2>},
          {0x822A0000, &Generated<3>},
          {0x827F4D60, &Generated<4>},
          {0, nullptr}};
}

TEST(ImageInfo, DescribesTheTitlesImage) {
  // A table with nothing but its {0, nullptr} end is enough here, because only the pointer is
  // compared below. The description refers to the caller's table, which must therefore outlive it.
  const PPCFuncMapping table[] = {{0, nullptr}};
  const PPCImageInfo info = larkmoor::MakeImageInfo(table);
  EXPECT_EQ(info.code_base, 0x820E0000u);
  EXPECT_EQ(info.code_size, 0x007151F4u);
  EXPECT_EQ(info.image_base, 0x82000000u);
  EXPECT_EQ(info.image_size, 0x00E70000u);
  EXPECT_EQ(info.image_base + info.image_size, 0x82E70000u);  // the function table follows
  // The end is exclusive: 0x820E0000 + 0x007151F4 = 0x827F51F4 is the first address past the code,
  // and the validator test below expects it to be refused.
  EXPECT_EQ(info.code_base + info.code_size, 0x827F51F4u);
  EXPECT_EQ(info.func_mappings, table);
  EXPECT_EQ(info.uses_crt_heap, 0);
  EXPECT_EQ(info.kernel_init, nullptr);
  const uint8_t switches[8] = {0, 1, 1, 1, 0, 1, 0, 1};
  EXPECT_TRUE(std::equal(std::begin(switches), std::end(switches), info.switches));
  EXPECT_EQ(info.reserved1, 0u);
}

TEST(ImageInfo, HostEntriesStandAtTheTitleAddresses) {
  const auto host = larkmoor::HostMappings();
  ASSERT_EQ(host.size(), 38u);
  // Returns null for an address without an entry, so a missing hook shows up as a failed
  // comparison.
  auto at = [&](uint32_t guest) -> PPCFunc* {
    for (const auto& e : host) {
      if (e.guest == guest) return e.host;
    }
    return nullptr;
  };
  EXPECT_EQ(at(0x8221BA10), &LarkmoorAudioWorkerMixHook);
  EXPECT_EQ(at(0x82273560), &LarkmoorFmodMixHook);
  EXPECT_EQ(at(0x821B4B28), &LarkmoorD3DDrawIndexedVerticesHook);
  EXPECT_EQ(at(0x821C4040), &LarkmoorD3DPresentHook);
  EXPECT_EQ(at(0x821CF658), &LarkmoorD3DResolveHook);
  EXPECT_TRUE(
      std::is_sorted(host.begin(), host.end(), [](auto& a, auto& b) { return a.guest < b.guest; }));
}

TEST(ImageInfo, MergedTableIsSoundAndDropsReplacedBodies) {
  const auto generated = GeneratedTable();
  const auto table = larkmoor::BuildMappingTable(generated.data());
  // Four generated entries less the one at 0x821B4B28 leave 3; with 38 host entries and the
  // terminator the table has 42.
  ASSERT_EQ(table.size(), 3u + 38u + 1u);
  EXPECT_EQ(table.back().guest, 0u);
  EXPECT_EQ(table.back().host, nullptr);
  EXPECT_EQ(larkmoor::ValidateMappingTable(table.data(), table.size()), "");
  for (const auto& e : table) EXPECT_NE(e.host, &Generated<2>);
  EXPECT_EQ(table.front().guest, 0x820E0010u);
  EXPECT_EQ(table[table.size() - 2].guest, 0x827F4D60u);  // last mapped, below the code end

  const PPCImageInfo info = larkmoor::MakeImageInfo(table.data());
  EXPECT_EQ(info.func_mappings, table.data());
}

TEST(ImageInfo, ValidatorNamesWhatIsWrong) {
  // The temporary vector lives until the end of this statement, which is enough because the merged
  // table is a vector of its own.
  const auto table = larkmoor::BuildMappingTable(GeneratedTable().data());
  const auto sound = table;
  // Each case pairs one change to a sound table with a part of the message it must cause. Equal
  // addresses count as not ascending. 0x820E0012 still ascends but is not aligned, 0x82000000 lies
  // below the code, and 0x827F51F4 is just past its end.
  const std::vector<std::pair<std::function<void(std::vector<PPCFuncMapping>&)>, std::string>>
      cases = {
          {[](auto& t) { std::swap(t[0], t[1]); }, "does not ascend"},
          {[](auto& t) { t[1].guest = t[0].guest; }, "does not ascend"},
          {[](auto& t) { t[1].host = t[0].host; }, "repeats a host function"},
          {[](auto& t) { t[0].guest = 0x820E0012; }, "not a multiple of 4"},
          {[](auto& t) { t[0].guest = 0x82000000; }, "outside the code"},
          {[](auto& t) { t[t.size() - 2].guest = 0x827F51F4; }, "outside the code"},
          {[](auto& t) { t[0].host = nullptr; }, "no host function"},
          {[](auto& t) {
             // This address is inside the code and above the last mapped one, 0x827F4D60, so the
             // missing terminator is the only thing wrong.
             t.back() = {0x827F5000, &Generated<9>};
           },
           "no {0, 0}"},
          {[](auto& t) {
             for (auto& e : t) {
               // Generated<7> appears nowhere else in the table, so this does not count as a
               // repeated host function.
               if (e.guest == 0x821C4040) e.host = &Generated<7>;
             }
           },
           "821C4040 does not hold its host function"},
          {[](auto& t) {
             for (auto& e : t) {
               if (e.guest == 0x8221BA10) e.host = &sub_8221BA10;
             }
           },
           "body that a host function replaces"},
      };
  for (const auto& [spoil, expect] : cases) {
    // A fresh copy for each case keeps one change from hiding the next.
    auto t = sound;
    spoil(t);
    const std::string error = larkmoor::ValidateMappingTable(t.data(), t.size());
    EXPECT_NE(error.find(expect), std::string::npos) << expect << " / got: " << error;
  }
  EXPECT_EQ(larkmoor::ValidateMappingTable(nullptr, 1), "no table");
  // A table without the host entries fails.
  const PPCFuncMapping only_generated[] = {{0x820E0010, &Generated<1>}, {0, nullptr}};
  // The table ascends and ends properly, so what it lacks is the host entries; the wording of the
  // error is left open.
  EXPECT_NE(larkmoor::ValidateMappingTable(only_generated, 2), "");
}

}  // namespace
