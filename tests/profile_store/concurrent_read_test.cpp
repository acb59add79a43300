// The store's readers while another thread replaces the files they read, one kind of file at a
// time: no read may find less than the read before it found.
#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "profile_store/profile_store.h"
#include "tests/profile_store/store_fixture.h"

namespace profile_store_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "00000000000000B7";
constexpr std::uint32_t kTitle = 0x5A3C17E2;
constexpr std::int64_t kStart = 1'780'000'000;

fs::path ProfileFolder(const fs::path& root) { return root / "profiles" / kId; }

profile_store::Profile ProfileAt(const fs::path& root, std::int64_t last_used) {
  profile_store::Profile profile;
  profile.id = kId;
  profile.folder = ProfileFolder(root);
  profile.name = "Ann";
  profile.created = 1;
  profile.last_used = last_used;
  return profile;
}

// The n-th version of the profile's unlock file: the ids 1 to n.
std::string UnlocksText(int n) {
  std::string text = "# Achievement unlock state - managed by ZoDIzov runtime\n\n";
  for (int id = 1; id <= n; ++id) {
    text +=
        "[unlocked." + std::to_string(id) + "]\nfiletime = " + std::to_string(1000 + id) + "\n\n";
  }
  return text;
}

// One kind of store file: how its n-th version is written (n counts from 1), and how much a
// reader finds in it, -1 for nothing at all.
struct FileKind {
  const char* name;
  std::function<bool(const fs::path& root, int n)> write;
  std::function<std::int64_t(const fs::path& root)> found;
};

const FileKind kKinds[] = {
    {"Index",
     [](const fs::path& root, int n) {
       profile_store::Store store;
       store.root = root;
       store.current = kId;
       return store.WriteIndex("writer " + std::to_string(n));
     },
     [](const fs::path&) -> std::int64_t {
       const profile_store::Store store = profile_store::Load();
       if (!store.has_index || store.current != kId) return -1;
       return std::stoll(store.writer.substr(store.writer.find(' ') + 1));
     }},
    {"Profile",
     [](const fs::path& root, int n) {
       profile_store::Store store;
       store.root = root;
       return store.WriteProfile(ProfileAt(root, n));
     },
     [](const fs::path&) -> std::int64_t {
       const profile_store::Store store = profile_store::Load();
       const profile_store::Profile* profile = store.FindProfile(kId);
       if (profile == nullptr || profile->name != "Ann") return -1;
       return profile->last_used;
     }},
    {"PlayTime",
     [](const fs::path& root, int n) {
       return profile_store::AddPlayTime(ProfileFolder(root), kTitle, kStart + n, kStart + n + 1,
                                         true);
     },
     [](const fs::path& root) -> std::int64_t {
       const profile_store::PlayTime play =
           profile_store::ReadPlayTime(profile_store::PlayTimePath(ProfileFolder(root), kTitle));
       if (play.seconds != play.sessions) return -1;
       return play.seconds;
     }},
    {"Unlocks",
     [](const fs::path& root, int n) {
       return profile_store::WriteFileAtomic(profile_store::UnlocksPath(ProfileAt(root, 1), kTitle),
                                             UnlocksText(n));
     },
     [](const fs::path& root) -> std::int64_t {
       const auto unlocks = profile_store::ReadAchievementUnlocks(
           profile_store::UnlocksPath(ProfileAt(root, 1), kTitle));
       return static_cast<std::int64_t>(unlocks.size());
     }},
};

void PrintTo(const FileKind& kind, std::ostream* out) { *out << kind.name; }

class ConcurrentReadTest : public StoreTest, public ::testing::WithParamInterface<FileKind> {};

// A writer replaces the file with ever fuller versions while readers read it in a loop: each
// read finds at least what the read before it found, and never less than the first version.
TEST_P(ConcurrentReadTest, AReadNeverFindsLessThanTheReadBefore) {
  const FileKind& kind = GetParam();
  {
    profile_store::Store store;
    store.root = root_;
    store.current = kId;
    ASSERT_TRUE(store.WriteProfile(ProfileAt(root_, 1)));
    ASSERT_TRUE(store.WriteIndex("writer 1"));
  }
  ASSERT_TRUE(kind.write(root_, 1));
  ASSERT_EQ(kind.found(root_), 1);

  constexpr int kVersions = 300;
  constexpr int kReaders = 2;
  std::atomic<bool> writing{true};
  int failed_writes = 0;
  std::thread writer([&] {
    for (int n = 2; n <= kVersions; ++n) {
      if (!kind.write(root_, n)) ++failed_writes;
    }
    writing = false;
  });
  struct Tally {
    int reads = 0;
    int less = 0;
    std::string first_less;
  };
  std::vector<Tally> tallies(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      Tally& tally = tallies[r];
      std::int64_t last = 1;
      bool more = true;
      while (more) {
        more = writing;  // one read more after the last write
        const std::int64_t found = kind.found(root_);
        ++tally.reads;
        if (found < last) {
          if (tally.less++ == 0) {
            tally.first_less = std::to_string(found) + " after " + std::to_string(last);
          }
        } else {
          last = found;
        }
      }
    });
  }
  writer.join();
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(failed_writes, 0);
  for (int r = 0; r < kReaders; ++r) {
    EXPECT_EQ(tallies[r].less, 0) << "reader " << r << ", of " << tallies[r].reads
                                  << " reads; the first: " << tallies[r].first_less;
  }
  EXPECT_EQ(kind.found(root_), kVersions);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConcurrentReadTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<FileKind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace profile_store_test
