/*
 * Tests how a command line is split, filtered and searched, and two small checks of the
 * environment and the file system. Each argument is kept twice: raw with its quotes as typed, and
 * as the value a program would read from argv. Filtering compares and rebuilds the raw form, so
 * what is passed on keeps its quoting, while the values are returned beside it. Line builds such a
 * command line by hand for the filter and search tests.
 */
#include "launcher/app/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/app/error_box.h"
#include "launcher/app/game_process.h"
#include "platform/os/environment.h"
#include "test_support.h"

namespace {

using larkmoor::os::CommandLineArgument;
using larkmoor::os::ProcessCommandLine;
using ::testing::ElementsAre;

// A command line as this lane's launcher would see it, from its arguments as typed.
ProcessCommandLine Line(std::vector<std::string> raw) {
  ProcessCommandLine line;
  for (const std::string& argument : raw) {
    line.arguments.push_back({argument, larkmoor::os::WindowsArgumentValue(argument)});
    // Each argument gets a blank in front, the shape SkipProgramName leaves after the program
    // name; no arguments give an empty text.
    line.text += " " + argument;
  }
  return line;
}

TEST(WindowsCommandLineTest, TheProgramNameEndsAfterItsQuotesOrAtABlank) {
  EXPECT_EQ(larkmoor::os::SkipProgramName("\"C:\\Larkmoor Launcher.exe\" --a"), " --a");
  // Without a closing quote the name swallows the rest, so no arguments remain.
  EXPECT_EQ(larkmoor::os::SkipProgramName("\"C:\\unclosed --a"), "");
  EXPECT_EQ(larkmoor::os::SkipProgramName("launcher.exe\t--a b"), "\t--a b");
  EXPECT_EQ(larkmoor::os::SkipProgramName("launcher.exe"), "");
}

TEST(WindowsCommandLineTest, ArgumentsKeepTheirQuotesAsTypedAndReadAsArgv) {
  // Blanks and tabs separate arguments only outside quotes. The escaped quote in the fourth
  // argument opens no quoted part, and the empty pair at the end is still an argument.
  const auto arguments =
      larkmoor::os::SplitWindowsArguments(" --a=1  \"two words\"\t--url=\"x y\" a\\\"b \"\"");
  std::vector<std::string> raw, value;
  for (const auto& argument : arguments) {
    raw.push_back(argument.raw);
    value.push_back(argument.value);
  }
  EXPECT_THAT(raw, ElementsAre("--a=1", "\"two words\"", "--url=\"x y\"", "a\\\"b", "\"\""));
  EXPECT_THAT(value, ElementsAre("--a=1", "two words", "--url=x y", "a\"b", ""));
}

TEST(WindowsCommandLineTest, ArgumentValuesFollowTheBackslashRules) {
  struct Case {
    const char* token;
    const char* value;
  };
  // Backslashes are special only before a quote: each pair gives one, and an odd one left over
  // makes the quote literal. In the third token three backslashes and a quote become one backslash
  // and a quote. Inside quotes, a doubled quote gives one quote character.
  const Case cases[] = {
      {"a\\\\b", "a\\\\b"},
      {"\"a\\\\\"", "a\\"},
      {"a\\\\\\\"b", "a\\\"b"},
      {"\"a \"\"b\"\"\"", "a \"b\""},
      {"\"back\\slash\\\\\"", "back\\slash\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(larkmoor::os::WindowsArgumentValue(c.token), c.value);
}

TEST(SplitCommandLineTest, DropsTheArgumentsThatBeginWithAPrefix) {
  const auto line = Line({"--gpu_backend=vulkan", "--launcher_first_run",
                          "\"--launcher_first_run\"", "--launcher_update_url=https://x", "plain"});
  // The prefix is compared with the raw form, so the quoted --launcher_first_run stays: it begins
  // with a quote, not with --launcher_.
  const auto kept = launcher::SplitCommandLine(line, {"--launcher_"});
  EXPECT_THAT(kept.values, ElementsAre("--gpu_backend=vulkan", "--launcher_first_run", "plain"));
  EXPECT_EQ(kept.text, " --gpu_backend=vulkan \"--launcher_first_run\" plain");

  // Only the two named arguments go, one of them together with its value; the update address
  // survives the restart.
  const auto restart =
      launcher::SplitCommandLine(Line({"--launcher_first_run", "--launcher_updated_from=0.1.0",
                                       "--launcher_update_url=http://127.0.0.1:9/r", "--x"}),
                                 {"--launcher_updated_from", "--launcher_first_run"});
  EXPECT_EQ(restart.text, " --launcher_update_url=http://127.0.0.1:9/r --x");
  // Every argument begins with the empty prefix, so nothing is left.
  EXPECT_TRUE(launcher::SplitCommandLine(line, {""}).values.empty());
}

TEST(CommandLineValueTest, TheValueRunsToABlankOrItsClosingQuote) {
  struct Case {
    std::vector<std::string> arguments;
    std::string value;
  };
  // A quote right after the equals sign lets the value hold blanks, and without its closing quote
  // the value runs to the end. A missing argument and an empty value both give an empty string, so
  // a caller cannot tell them apart.
  const Case cases[] = {
      {{"--launcher_update_url=https://a/b"}, "https://a/b"},
      {{"--launcher_update_url=\"https://a/b c\""}, "https://a/b c"},
      {{"--launcher_update_url=\"unclosed"}, "unclosed"},
      {{"--launcher_update_url="}, ""},
      {{"--x", "--y"}, ""},
      {{"prefix--launcher_update_url=inside"}, "inside"},  // found inside any argument
      {{"--launcher_update_url=first", "--launcher_update_url=second"}, "first"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launcher::CommandLineValue(Line(c.arguments), "--launcher_update_url="), c.value)
        << c.arguments[0];
  }
}

TEST(CommandLineValueTest, FirstRunIsASubstringTest) {
  EXPECT_TRUE(
      launcher::CommandLineContains(Line({"--launcher_first_run"}), "--launcher_first_run"));
  // The text after the name is not read: even =no counts as present.
  EXPECT_TRUE(
      launcher::CommandLineContains(Line({"--launcher_first_run=no"}), "--launcher_first_run"));
  EXPECT_TRUE(
      launcher::CommandLineContains(Line({"x--launcher_first_runs"}), "--launcher_first_run"));
  // Upper and lower case are told apart.
  EXPECT_FALSE(
      launcher::CommandLineContains(Line({"--launcher_First_run"}), "--launcher_first_run"));
  EXPECT_FALSE(launcher::CommandLineContains(Line({}), "--launcher_first_run"));
}

TEST(EnvFlagTest, OnlyASingleOneCounts) {
  struct Case {
    std::optional<std::string> value;
    bool set;
  };
  // Only the exact text 1 sets the flag; a trailing blank or further ones, as in the 64-character
  // value, leave it unset.
  const Case cases[] = {{"1", true},          {"1 ", false}, {"true", false},
                        {"0", false},         {"", false},   {std::string(64, '1'), false},
                        {std::nullopt, false}};
  for (const Case& c : cases) {
    // The object lives for one turn of the loop, so each case is read under its own value.
    larkmoor::os::ScopedEnvironmentValue variable("LARKMOOR_TEST_FLAG_CASE", c.value);
    EXPECT_EQ(launcher::EnvFlagSet("LARKMOOR_TEST_FLAG_CASE"), c.set) << c.value.value_or("unset");
  }
}

TEST(ProgramPresentTest, MissingOnlyWhenTheFileSystemSaysSo) {
  launcher_test::TempFolder temp;
  // One byte of text is enough: the check asks whether the file exists, not whether it could run.
  launcher_test::WriteFile(temp.path() / "game", "x");
  launcher_test::WriteFile(temp.path() / "file", "x");
  EXPECT_TRUE(launcher::ProgramPresent(temp.path() / "game"));
  EXPECT_FALSE(launcher::ProgramPresent(temp.path() / "missing"));
  EXPECT_FALSE(launcher::ProgramPresent(temp.path() / "missing" / "game"));
  // POSIX systems report this with a different error than a missing name, and it must count as
  // missing too.
  EXPECT_FALSE(launcher::ProgramPresent(temp.path() / "file" / "game"));  // a file as a folder
}

}  // namespace
