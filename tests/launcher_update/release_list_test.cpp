// The release-list check on answers the loopback server gives: which releases are kept, their
// order, the archive and digest chosen, and the failed checks.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "launcher/update/release_list.h"
#include "support/update_test_support.h"

namespace launcher {
namespace {

using update_test::ServedDir;
using update_test::ToBytes;

// Each test hands the release check a JSON text as a file on the loopback server, so the request,
// the parsing, the filtering and the sorting run together. The texts are built by Release and
// Asset, and the tests compare the UpdateCheck that comes back.
class ReleaseListTest : public ::testing::Test {
 protected:
  // The counter gives every call its own file and URL (list0.json, list1.json and so on), so a
  // test that fetches in a loop never overwrites an answer it served earlier.
  UpdateCheck Fetch(const std::string& json) {
    const std::string name = "list" + std::to_string(count_++) + ".json";
    served_.Put(name, ToBytes(json));
    return FetchReleases(served_.Url(name));
  }
  ServedDir served_{"releases"};
  int count_ = 0;
};

// Builds one release object. `extra` goes in just before the closing brace and must bring its own
// leading comma, as in `,"draft":true`. Nothing is escaped, so a quote or backslash in `tag` would
// break the JSON.
std::string Release(const std::string& tag, const std::string& extra = "") {
  return R"({"tag_name":")" + tag + R"(","name":"Release )" + tag +
         R"(","body":"notes","published_at":"2025-03-04T05:06:07Z","html_url":"https://h/)" + tag +
         "\"" + extra + "}";
}

// The three releases that must be dropped come first, two of them with the highest versions, so a
// filter that fails would show at the front of the sorted result.
TEST_F(ReleaseListTest, DropsDraftsPrereleasesAndUnreadableTagsAndSortsNewestFirst) {
  std::string json = "[" + Release("V9.0.0", R"(,"draft":true)") + "," +
                     Release("V8.0.0", R"(,"prerelease":true)") + "," + Release("nightly");
  // Shuffled on purpose: V0.10.0 must sort above 0.9.9, which a comparison of text would get
  // wrong, and V1.0.0-rc comes before V1.0.0 here but must end up after it, so keeping the input
  // order is not enough.
  const char* tags[] = {"V0.3.0", "v1.2",   "V0.10.0", "V0.2.1", "V1.0.0-rc", "V1.0.0",
                        "0.9.9",  "V0.2.0", "V2.0.0",  "V0.4.0", "V0.5.0",    "V0.6.0",
                        "V0.7.0", "V0.8.0", "V0.9.0",  "V1.1.0", "V1.3.0"};
  for (const char* tag : tags) json += "," + Release(tag, R"(,"draft":false,"prerelease":false)");
  json += "]";
  const UpdateCheck check = Fetch(json);
  ASSERT_TRUE(check.ok) << check.error;
  EXPECT_EQ(check.error, "");
  const char* expected[] = {"V2.0.0",  "V1.3.0", "v1.2",   "V1.1.0", "V1.0.0", "V1.0.0-rc",
                            "V0.10.0", "0.9.9",  "V0.9.0", "V0.8.0", "V0.7.0", "V0.6.0",
                            "V0.5.0",  "V0.4.0", "V0.3.0", "V0.2.1", "V0.2.0"};
  // Must be an ASSERT: the loop below indexes `releases` by the length of `expected`.
  ASSERT_EQ(check.releases.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(check.releases[i].tag_name, expected[i]) << i;
  }
  const UpdateRelease& r = check.releases.front();
  EXPECT_EQ(r.name, "Release V2.0.0");
  EXPECT_EQ(r.body, "notes");
  EXPECT_EQ(r.published_at, "2025-03-04T05:06:07Z");
  EXPECT_EQ(r.html_url, "https://h/V2.0.0");
  EXPECT_TRUE(r.version.valid);
}

std::string Asset(const std::string& name, const std::string& extra = "") {
  return R"({"name":")" + name + R"(","browser_download_url":"https://dl/)" + name + "\"" + extra +
         "}";
}

// The cases pin the choice as the assets are read in order: the first zip is taken, and a later
// zip replaces it only when its name contains "windows" in lower case. So a.zip, one-windows.zip,
// two-windows.zip ends at two-windows.zip. Size and digest must belong to the archive finally
// chosen.
TEST_F(ReleaseListTest, ChoosesTheArchiveAndItsDigest) {
  const std::string digest_upper(64, 'A');
  const std::string digest_lower(64, 'a');
  struct Case {
    const char* what;
    std::string assets;
    const char* archive;
    uint64_t size;
    std::string sha256;
    std::string sha256_url;
  } cases[] = {
      {"windows archive with a digest file",
       Asset("src.zip", R"(,"size":5)") + "," + Asset("game-windows.zip", R"(,"size":1234)") + "," +
           Asset("game-windows.zip.sha256"),
       "game-windows.zip", 1234, "", "https://dl/game-windows.zip.sha256"},
      {"a later zip without windows does not replace",
       Asset("a-windows.zip") + "," + Asset("b.ZIP"), "a-windows.zip", 0, "", ""},
      {"suffix without regard to case", Asset("Linux.ZIP", R"(,"size":7)"), "Linux.ZIP", 7, "", ""},
      {"windows only in lower case", Asset("x.zip") + "," + Asset("Windows.zip"), "x.zip", 0, "",
       ""},
      {"the last windows archive wins",
       Asset("a.zip") + "," + Asset("one-windows.zip") + "," + Asset("two-windows.zip"),
       "two-windows.zip", 0, "", ""},
      {"digest in upper case is lowered",
       Asset("g.zip", R"(,"digest":"sha256:)" + digest_upper + "\""), "g.zip", 0, digest_lower, ""},
      {"prefix compared exactly", Asset("g.zip", R"(,"digest":"SHA256:)" + digest_lower + "\""),
       "g.zip", 0, "", ""},
      {"a later choice without digest clears it",
       Asset("g.zip", R"(,"digest":"sha256:)" + digest_lower + "\"") + "," + Asset("g-windows.zip"),
       "g-windows.zip", 0, "", ""},
      {"digest file must match the chosen name exactly",
       Asset("g.zip") + "," + Asset("G.zip.sha256") + "," + Asset("g.zip.sha256x"), "g.zip", 0, "",
       ""},
      {"no zip asset", Asset("notes.txt") + "," + Asset("zip"), "", 0, "", ""},
      {"size that is not a number reads 0", Asset("g.zip", R"(,"size":"big")"), "g.zip", 0, "", ""},
      {"null size reads 0", Asset("g.zip", R"(,"size":null)"), "g.zip", 0, "", ""},
      {"assets that are not objects", R"(5,"x",null,)" + Asset("g.zip"), "g.zip", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const UpdateCheck check =
        Fetch("[" + Release("V1.0.0", R"(,"assets":[)" + c.assets + "]") + "]");
    // A failed ASSERT ends the whole test, so later cases do not run; the EXPECTs below let them
    // continue.
    ASSERT_TRUE(check.ok) << check.error;
    ASSERT_EQ(check.releases.size(), 1u);
    const UpdateRelease& r = check.releases[0];
    EXPECT_EQ(r.archive_name, c.archive);
    EXPECT_EQ(r.archive_url, *c.archive ? std::string("https://dl/") + c.archive : "");
    EXPECT_EQ(r.archive_size, c.size);
    EXPECT_EQ(r.sha256, c.sha256);
    EXPECT_EQ(r.sha256_url, c.sha256_url);
  }
}

TEST_F(ReleaseListTest, ShapesOfTheAnswer) {
  // A single object instead of an array counts as a list of one release.
  const UpdateCheck single = Fetch(Release("V1.0.0"));
  ASSERT_TRUE(single.ok);
  ASSERT_EQ(single.releases.size(), 1u);
  EXPECT_EQ(single.releases[0].tag_name, "V1.0.0");

  // An empty list is a successful check; only `ok` tells it from an unusable answer, which has no
  // releases either.
  const UpdateCheck empty = Fetch("[]");
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(empty.releases.empty());

  // "5" and "\"text\"" are valid JSON but neither an array nor an object, so they fail with the
  // same error as text that does not parse.
  for (const char* text : {"not json", "5", "\"text\"", "[1,2", "// comment\n[]"}) {
    SCOPED_TRACE(text);
    const UpdateCheck bad = Fetch(text);
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(bad.rate_limited);
    EXPECT_EQ(bad.error, "unexpected answer");
    EXPECT_TRUE(bad.releases.empty());
  }
}

// One malformed entry or field must not fail the check. A "draft" or "prerelease" that is not a
// boolean drops its release, even the number 0, so only V1.5.0 and V1.0.0 stay. Other fields of
// the wrong type read as empty.
TEST_F(ReleaseListTest, WrongTypesStillGiveAKeptCheck) {
  const UpdateCheck check = Fetch(
      "[" + Release("V3.0.0", R"(,"draft":"no")") + "," + Release("V2.0.0", R"(,"prerelease":0)") +
      "," + R"({"tag_name":5,"name":"x"},)" +
      R"({"tag_name":"V1.5.0","name":7,"body":[],"published_at":{},"html_url":null,"assets":"none"},)" +
      R"(17,"text",null,)" + Release("V1.0.0") + "]");
  ASSERT_TRUE(check.ok) << check.error;
  ASSERT_EQ(check.releases.size(), 2u);
  EXPECT_EQ(check.releases[0].tag_name, "V1.5.0");
  EXPECT_EQ(check.releases[0].name, "");
  EXPECT_EQ(check.releases[0].body, "");
  EXPECT_EQ(check.releases[0].archive_name, "");
  EXPECT_EQ(check.releases[1].tag_name, "V1.0.0");
}

TEST(ReleaseListCheck, FailedChecksSayWhy) {
  const auto& server = update_test::Server::Get();
  // The echo route sends `remaining` back as the x-ratelimit-remaining header.
  const UpdateCheck limited = FetchReleases(server.Http("/echo?status=403&remaining=0"));
  EXPECT_FALSE(limited.ok);
  EXPECT_TRUE(limited.rate_limited);
  EXPECT_EQ(limited.error, "HTTP 403");

  // Same status and error text as above, but with requests left: 403 alone does not count as rate
  // limited.
  const UpdateCheck refused = FetchReleases(server.Http("/echo?status=403&remaining=12"));
  EXPECT_FALSE(refused.rate_limited);
  EXPECT_EQ(refused.error, "HTTP 403");

  const UpdateCheck missing = FetchReleases(server.Http("/files/none/list.json"));
  EXPECT_EQ(missing.error, "HTTP 404");

  // Nothing listens on port 1 of loopback.
  const UpdateCheck down = FetchReleases("http://127.0.0.1:1/releases");
  EXPECT_FALSE(down.ok);
  EXPECT_FALSE(down.rate_limited);
  // No HTTP status exists here, so the test asks only for some error text, not for its wording.
  EXPECT_FALSE(down.error.empty());
  EXPECT_TRUE(down.releases.empty());
}

TEST(ReleaseListCheck, JsonStringAndToLower) {
  const auto value = nlohmann::json::parse(R"({"a":"text","b":5,"c":null})");
  EXPECT_EQ(JsonString(value, "a"), "text");
  EXPECT_EQ(JsonString(value, "b"), "");
  EXPECT_EQ(JsonString(value, "c"), "");
  EXPECT_EQ(JsonString(value, "missing"), "");
  // A value that is not an object has no keys to look up and must give an empty string too.
  EXPECT_EQ(JsonString(nlohmann::json::array({1}), "a"), "");
  // The last two bytes are a UTF-8 "Ä": only ASCII letters are lowered, and other bytes pass
  // through unchanged.
  EXPECT_EQ(ToLower("ABCxyz-Z\xC3\x84"), "abcxyz-z\xC3\x84");
}

}  // namespace
}  // namespace launcher
