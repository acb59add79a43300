// Release-list checks that fail, against the loopback test server and a closed port: what
// failed is told in the launcher's words, in every language, on the updates page's status card
// and on the home page's update card, where it shows whole; the HTTP client's own text only
// goes to the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/app/home_page.h"
#include "launcher/app/main_loop_rules.h"
#include "launcher/app/text_format.h"
#include "launcher/app/ui_strings.h"
#include "launcher/app/ui_text.h"
#include "launcher/update/release_list.h"
#include "launcher/update/updates_page.h"
#include "support/update_test_support.h"
#include "tests/launcher/app/kit_support.h"

namespace launcher {
namespace {

using update_test::Server;

const Server& S() { return Server::Get(); }

constexpr int kLanguages[] = {kLanguageEnglish, kLanguageGerman, kLanguageFrench, kLanguageSpanish,
                              kLanguageItalian};

struct FailedCheck {
  const char* name;
  std::string url;
  CheckFailure failure;
  LauncherText text;  // the reason the texts give
  int status = 0;     // the refusal's status, in the reason
  bool rate_limited = false;
};

std::vector<FailedCheck> FailedChecks() {
  return {
      {"closed port", "http://127.0.0.1:9/releases", CheckFailure::kCannotConnect,
       kTextCheckCannotConnect},
      {"refused", S().Http("/echo?status=500"), CheckFailure::kRefused, kTextCheckRefused, 500},
      {"not a release list", S().Http("/bytes?n=64"), CheckFailure::kUnreadableAnswer,
       kTextCheckUnreadableAnswer},
      {"untrusted certificate", "https://localhost:" + std::to_string(S().self_signed) + "/echo",
       CheckFailure::kSecureConnection, kTextCheckSecureConnection},
      {"broken off", S().Http("/bytes?n=300000&drop=1000"), CheckFailure::kConnectionLost,
       kTextCheckConnectionLost},
      {"rate limit", S().Http("/echo?status=403&remaining=0"), CheckFailure::kRefused,
       kTextCheckRateLimited, 403, true},
  };
}

std::string ReasonOf(const FailedCheck& c, int language) {
  const char* text = LauncherTexts(language)[c.text];
  return c.text == kTextCheckRefused ? FormatText(text, {std::to_string(c.status)}, 383) : text;
}

TEST(CheckFailure, EachFailureIsToldInTheLaunchersWords) {
  for (const FailedCheck& c : FailedChecks()) {
    SCOPED_TRACE(c.name);
    const UpdateCheck check = FetchReleases(c.url);
    ASSERT_FALSE(check.ok);
    EXPECT_EQ(check.failure, c.failure) << check.error;
    EXPECT_EQ(check.status, c.failure == CheckFailure::kRefused ? c.status : 0);
    EXPECT_EQ(check.rate_limited, c.rate_limited);
    EXPECT_FALSE(check.error.empty()) << "the log keeps the client's text";
    for (const int language : kLanguages) {
      SCOPED_TRACE("language " + std::to_string(language));
      const UiStringTable& strings = UiStrings(language);
      const std::string reason = ReasonOf(c, language);
      EXPECT_EQ(CheckFailureReason(check, language), reason);
      const std::string line = CheckFailedText(check, strings, language);
      EXPECT_EQ(line, c.rate_limited ? std::string(strings[225])
                                     : FormatText(strings[224], {reason}, 511));
      // The client's text stays out (a refusal's "HTTP %d" is the reason's own).
      if (check.failure != CheckFailure::kRefused) {
        EXPECT_EQ(line.find(check.error), std::string::npos) << line;
      }
      // On the home page the reason stands alone under "Could not check".
      const std::string sentence = CheckFailureSentence(check, language);
      EXPECT_EQ(sentence, ui::ToUpperUtf8(reason.substr(0, 1)) + reason.substr(1));
      if (check.failure != CheckFailure::kRefused) {
        EXPECT_EQ(sentence.find(check.error), std::string::npos) << sentence;
      }
    }
  }
}

// Window sizes from the smallest window to 2560 x 1440, whose scales the texts are laid out at.
constexpr std::pair<int, int> kWindowSizes[] = {{1000, 600},  {1280, 720}, {1366, 768},
                                                {1280, 1024}, {1600, 900}, {1920, 1080},
                                                {1920, 1200}, {2560, 1440}};

// The home page's update card holds each reason whole, in every language at the usual window
// sizes: on its line, or on two where one does not hold it; never cut with "…".
TEST(CheckFailure, TheHomeCardShowsEachReasonWhole) {
  launcher_test::HeadlessKit kit;
  ASSERT_TRUE(kit.fonts_loaded());
  const ui::TextStyle line_style{0, 13, 0};
  std::vector<UpdateCheck> checks;
  for (const FailedCheck& c : FailedChecks()) checks.push_back(FetchReleases(c.url));
  UpdateCheck other;  // a failure of no kind the texts name
  checks.push_back(other);
  for (const auto& [width, height] : kWindowSizes) {
    ui::SetScale(UiScaleForPixels(width, height));
    // The card spans 340 from 32 inside the page's right edge; its lines start 44 into it and
    // end 20 before its right edge.
    const float room = ui::Scaled(340 - 44 - 20);
    for (const int language : kLanguages) {
      for (const UpdateCheck& check : checks) {
        const std::string sentence = CheckFailureSentence(check, language);
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + ": " + sentence);
        const std::vector<std::string> lines = HomeUpdateLines(line_style, sentence, room);
        ASSERT_FALSE(lines.empty());
        std::string joined;
        for (const std::string& line : lines) {
          EXPECT_LE(ui::MeasureText(line_style, line).x, room) << line;
          joined += (joined.empty() ? "" : " ") + line;
        }
        EXPECT_EQ(joined, sentence);
      }
    }
  }
  ui::SetScale(1);
}

}  // namespace
}  // namespace launcher
