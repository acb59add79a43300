// Version texts, their order and the two look-ups on a finished check.
#include <gtest/gtest.h>

#include "launcher/update/update.h"
#include "launcher/update/version.h"

namespace launcher {
namespace {

// Pins how version texts are read and how a finished check is searched by them. Tags become
// versions through ParseVersion; CheckWith puts them into a good check in the given order, and
// that order matters, since both look-ups and the log line depend on which release comes first.
struct VersionCase {
  const char* text;
  int32_t major, minor, patch;
  bool valid, prerelease;
};

TEST(UpdateVersion, ParsesTagsAndProductVersions) {
  // A version needs major and minor to be valid; a missing patch is 0, and numbers read before a
  // fault are kept, so "1..2" gives major 1. A number takes at most six digits: "1000000.1" stops
  // at 100000, finds a digit where the dot belongs and is invalid. A hyphen after the numbers
  // marks a prerelease; "+build" does not.
  const VersionCase cases[] = {
      {"0.2.1", 0, 2, 1, true, false},
      {"V1.2.3-beta.1", 1, 2, 3, true, true},
      {"V1.2.3-rc", 1, 2, 3, true, true},
      {"v1.2.3-rc", 1, 2, 3, true, true},
      {"1.2", 1, 2, 0, true, false},
      {"1.2-rc1", 1, 2, 0, true, true},
      {"1", 1, 0, 0, false, false},
      {"V2", 2, 0, 0, false, false},
      {"", 0, 0, 0, false, false},
      {"V", 0, 0, 0, false, false},
      {"x1.2", 0, 0, 0, false, false},
      {"1..2", 1, 0, 0, false, false},
      {"1.2.3.4", 1, 2, 3, true, false},
      {"1.2.3+build", 1, 2, 3, true, false},
      {"1.2.-x", 1, 2, 0, true, true},
      {"999999.1", 999999, 1, 0, true, false},
      {"1000000.1", 100000, 0, 0, false, false},
      {"1.2.3.-x", 1, 2, 3, true, true},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Version v = Update::ParseVersion(c.text);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.patch, c.patch);
    EXPECT_EQ(v.valid, c.valid);
    EXPECT_EQ(v.prerelease, c.prerelease);
  }
}

UpdateCheck CheckWith(std::initializer_list<const char*> tags) {
  UpdateCheck check;
  check.ok = true;
  for (const char* tag : tags) {
    UpdateRelease r;
    r.tag_name = tag;
    r.version = ParseVersion(tag);
    check.releases.push_back(r);
  }
  return check;
}

// Numbers are compared, not text: 10 is above 2 in V0.10.0. With equal numbers a full release is
// newer than a prerelease, but not the reverse. V9.0.0 in second place is bait that must not be
// returned.
TEST(UpdateVersion, NewerReleaseLooksAtTheFirstReleaseByNumbers) {
  struct Case {
    const char* installed;
    const char* first;
    bool newer;
  } cases[] = {
      {"0.2.1", "V0.2.2", true},  {"0.2.1", "V0.2.1", false},     {"0.2.1", "V0.2.0", false},
      {"0.2.1", "V0.10.0", true}, {"0.3.0-beta", "V0.3.0", true}, {"0.3.0", "V0.3.0-rc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.installed) + " against " + c.first);
    const UpdateCheck check = CheckWith({c.first, "V9.0.0"});
    const UpdateRelease* r = check.NewerRelease(ParseVersion(c.installed));
    EXPECT_EQ(r != nullptr, c.newer);
    if (r) {
      EXPECT_EQ(r, &check.releases.front());
    }
  }
}

// V0.2.1-rc is passed over for its prerelease mark, and the first of two equal matches wins. The
// suffix text itself is not compared, so 0.2.1-x finds the rc.
TEST(UpdateVersion, FindReleaseMatchesNumbersAndPrereleaseMark) {
  const UpdateCheck check = CheckWith({"V0.3.0", "V0.2.1-rc", "v0.2.1", "0.2.1"});
  const UpdateRelease* r = check.FindRelease(ParseVersion("0.2.1"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->tag_name, "v0.2.1");
  EXPECT_EQ(check.FindRelease(ParseVersion("0.2.1-x"))->tag_name, "V0.2.1-rc");
  EXPECT_EQ(check.FindRelease(ParseVersion("0.4")), nullptr);
}

TEST(UpdateVersion, TheLogLineSaysWhatTheCheckFound) {
  UpdateCheck failed;
  failed.error = "Could not connect to the server (error 12029)";
  EXPECT_EQ(UpdateCheckLogLine(failed, ParseVersion("0.2.1")),
            "update check failed: Could not connect to the server (error 12029)");
  // The error text is still set, so this shows that the rate limit is looked at first.
  failed.rate_limited = true;
  EXPECT_EQ(UpdateCheckLogLine(failed, ParseVersion("0.2.1")),
            "update check: refused for now (the server's rate limit)");
  UpdateCheck newer = CheckWith({"V0.3.0", "V0.2.1"});
  newer.ok = true;
  EXPECT_EQ(UpdateCheckLogLine(newer, ParseVersion("0.2.1")),
            "update check: 2 releases, V0.3.0 is newer");
  EXPECT_EQ(UpdateCheckLogLine(newer, ParseVersion("0.3.0")),
            "update check: 2 releases, up to date");
}

TEST(UpdateVersion, EmptyCheckHasNoReleaseToOffer) {
  const UpdateCheck check;
  EXPECT_EQ(check.NewerRelease(ParseVersion("0.2.1")), nullptr);
  EXPECT_EQ(check.FindRelease(ParseVersion("0.2.1")), nullptr);
}

}  // namespace
}  // namespace launcher
