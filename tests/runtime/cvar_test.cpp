/*
 * Exercises the option registry from registration to shutdown of an option. Small helper types
 * register an option with its own storage, and values then reach that storage as text through the
 * command line, environment, TOML files or a direct set. The registry weighs the rank of the
 * source against the one that last set the option, and the option's setter may still reject the
 * text. The registry is shared by the whole process, so the tests use option names of their own
 * and remove their registrations, log sinks and callbacks when done.
 */
#include "platform/runtime/cvar.h"

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "platform/runtime/flags.h"
#include "platform/runtime/logging.h"

namespace {

using rex::cvar::FlagSource;

// A string option with its own storage, registered for the test's lifetime.
struct TestFlag {
  // The callbacks hold the shared storage rather than a pointer to this object. The setter takes
  // any text, so a refusal seen with this type comes from the registry and not from the setter.
  explicit TestFlag(std::string flag_name, std::string initial = "default")
      : storage(std::make_shared<std::string>(initial)) {
    auto value = storage;
    registrar = rex::cvar::FlagRegistrar(rex::cvar::MakeFlagEntry(
        flag_name, rex::cvar::kTypeString, "Test", "test option",
        [value](std::string_view text) {
          value->assign(text);
          return true;
        },
        [value] { return *value; }, initial));
  }
  std::shared_ptr<std::string> storage;
  // Declared last and so destroyed first: the option leaves the registry before this object lets
  // go of its storage.
  rex::cvar::FlagRegistrar registrar;
};

// An int option built as a program's static registration builds it.
struct IntFlag {
  // The stored 7 and the default text "7" below have to agree, since the registry is given the
  // default as text.
  explicit IntFlag(std::string flag_name) : storage(std::make_shared<int32_t>(7)) {
    auto value = storage;
    registrar = rex::cvar::FlagRegistrar(rex::cvar::MakeFlagEntry(
        flag_name, rex::cvar::kTypeInt32, "Test", "test option",
        [value](std::string_view text) {
          auto parsed = rex::cvar::ParseInt32(text);
          // Returning false before the assignment is what keeps the old value when the text is not
          // a number.
          if (!parsed) return false;
          *value = *parsed;
          return true;
        },
        [value] { return std::to_string(*value); }, "7"));
  }
  std::shared_ptr<int32_t> storage;
  rex::cvar::FlagRegistrar registrar;
};

// Collects log messages so that a test can search them. The second mutex is needed because Lines
// is called straight from the test, outside the lock that the base class holds while it logs.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Returns a copy, so the caller can walk the lines while other threads go on logging.
  std::vector<std::string> Lines() {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }
  bool Contains(std::string_view text) {
    for (const auto& line : Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(lines_mutex_);
    // The payload is a view that is valid for the length of this call, so its characters are
    // copied. It is the bare message, without the time or level that a formatter would add.
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
};

// Tests of this executable share one working folder and may run at once: every file name is
// the test's own.
std::filesystem::path WriteFile(const std::string& name, const std::string& text) {
  const auto path = std::filesystem::current_path() / name;
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Applies one value of `option` from `source` the way the program's start-up applies it.
void ApplyFrom(FlagSource source, const std::string& option, const std::string& value) {
  // The assertions in here return from this function and not from the calling test, and they
  // require it to return void.
  switch (source) {
    case rex::cvar::kSourceCommandLine: {
      const std::string arg = "--" + option + "=" + value;
      // Init treats the first entry as the program's name, so the option has to come second.
      const char* argv[] = {"program", arg.c_str()};
      rex::cvar::Init(2, argv);
      break;
    }
    case rex::cvar::kSourceEnvironment:
      // A lookup function stands in for the real environment. It answers for this one option's
      // variable, so other registered options keep their values.
      rex::cvar::ApplyEnvironment([&](std::string_view variable) -> std::optional<std::string> {
        if (variable == rex::cvar::EnvironmentVariableName(option)) return value;
        return std::nullopt;
      });
      break;
    case rex::cvar::kSourceConfigFile:
      ASSERT_TRUE(rex::cvar::LoadConfig(
          WriteFile(option + ".larkmoor.toml", option + " = \"" + value + "\"\n"),
          rex::cvar::kSourceConfigFile));
      break;
    case rex::cvar::kSourceOptionsFile:
      ASSERT_TRUE(rex::cvar::LoadConfig(
          WriteFile(option + ".larkmoor_options.toml", option + " = \"" + value + "\"\n"),
          rex::cvar::kSourceOptionsFile));
      break;
    default:
      FAIL();
  }
}

TEST(Cvar, TextConversionsFollowTheRegistrationRules) {
  EXPECT_TRUE(rex::cvar::ParseBool("1"));
  EXPECT_TRUE(rex::cvar::ParseBool("yes"));
  EXPECT_TRUE(rex::cvar::ParseBool("true"));
  // The match is case-sensitive, and text that is not a known true word counts as false rather
  // than as an error.
  EXPECT_FALSE(rex::cvar::ParseBool("TRUE"));
  EXPECT_FALSE(rex::cvar::ParseBool("on"));
  EXPECT_FALSE(rex::cvar::ParseBool(""));

  // Digits are read up to the first other character, so "12abc" gives 12. Text without leading
  // digits and numbers outside the 32-bit range give no value instead of a clamped one.
  struct IntCase {
    const char* text;
    std::optional<int32_t> value;
  } ints[] = {{"12abc", 12},
              {"abc", std::nullopt},
              {"-5", -5},
              {"2147483647", 2147483647},
              {"2147483648", std::nullopt},
              {"-2147483648", INT32_MIN},
              {"-2147483649", std::nullopt},
              {"", std::nullopt},
              {"-", std::nullopt},
              {"99999999999999999999", std::nullopt}};
  for (const auto& c : ints) EXPECT_EQ(rex::cvar::ParseInt32(c.text), c.value) << c.text;
  // A minus sign is refused rather than wrapped round to 4294967295.
  EXPECT_EQ(rex::cvar::ParseUInt32("-1"), std::nullopt);
  EXPECT_EQ(rex::cvar::ParseUInt32("4294967295"), 4294967295u);

  EXPECT_EQ(rex::cvar::ParseDouble("0.5"), 0.5);
  // Unlike the integers, a double must use up the whole text.
  EXPECT_EQ(rex::cvar::ParseDouble("0.5x"), std::nullopt);
  EXPECT_EQ(rex::cvar::ParseDouble(""), std::nullopt);
  EXPECT_EQ(rex::cvar::ParseDouble("x"), std::nullopt);
  EXPECT_EQ(rex::cvar::FormatDouble(0.5), "0.500000");

  // The loose form has no failure result: what it cannot read or fit becomes 0. Hex is marked by a
  // leading 0x or a trailing h, so "1Fh" is 1 * 16 + 15 = 31. Each minus sign flips the result, so
  // "--3" is 3. 0xFFFFFFFF does not fit a signed 32-bit value and gives 0 instead of -1.
  struct LooseCase {
    const char* text;
    int32_t value;
  } loose[] = {{"2", 2},
               {"0x2", 2},
               {"2h", 2},
               {"1Fh", 31},
               {"-3", -3},
               {"--3", 3},
               {"-0x10", -16},
               {"two", 0},
               {"", 0},
               {"7z", 7},
               {"0xFFFFFFFF", 0},
               {"2147483647", 2147483647},
               {"-2147483648", INT32_MIN}};
  for (const auto& c : loose) EXPECT_EQ(rex::cvar::ParseLooseInt32(c.text), c.value) << c.text;
}

TEST(Cvar, InitTakesOptionsAndReturnsPositionalArguments) {
  TestFlag name("cvar_test_init");
  IntFlag count("cvar_test_init_count");
  // An option is split at its first equals sign, so "a=b c" arrives whole. An argument with no
  // equals sign, or with no name before it, is handed back among the positional ones in its old
  // place.
  const char* argv[] = {"C:\\game\\LarkmoorRecomp.exe",
                        "first",
                        "--cvar_test_init=a=b c",
                        "--cvar_test_init_count=12",
                        "--no_value",
                        "second",
                        "--=x"};
  auto positional = rex::cvar::Init(7, argv);
  EXPECT_EQ(positional, (std::vector<std::string>{"first", "--no_value", "second", "--=x"}));
  EXPECT_EQ(*name.storage, "a=b c");
  EXPECT_EQ(*count.storage, 12);
  EXPECT_EQ(rex::cvar::GetFlagSource("cvar_test_init"), rex::cvar::kSourceCommandLine);
}

TEST(Cvar, UnknownCommandLineOptionIsLoggedAndSkipped) {
  auto sink = std::make_shared<CaptureSink>();
  rex::AddSink(sink);
  const char* argv[] = {"program", "--cvar_test_nobody=1"};
  // The unknown option is used up: it does not come back as a positional argument.
  EXPECT_TRUE(rex::cvar::Init(2, argv).empty());
  EXPECT_TRUE(sink->Contains("unknown option cvar_test_nobody"));
  // Sinks are shared by the process, so this one is taken out before later tests log.
  rex::RemoveSink(sink);
}

// Every pair of sources, in both orders: the higher-ranked source's value stands.
TEST(Cvar, SourcesAreRankedWhateverOrderTheyAreAppliedIn) {
  const FlagSource sources[] = {rex::cvar::kSourceConfigFile, rex::cvar::kSourceOptionsFile,
                                rex::cvar::kSourceEnvironment, rex::cvar::kSourceCommandLine};
  int round = 0;
  for (FlagSource first : sources) {
    for (FlagSource second : sources) {
      if (first == second) continue;
      // A fresh name for each of the 12 ordered pairs keeps one round's file from being reused by
      // another, and each flag starts with no source set.
      const std::string option = "cvar_test_rank_" + std::to_string(round++);
      TestFlag flag(option);
      ApplyFrom(first, option, "first");
      ApplyFrom(second, option, "second");
      // The numeric order of the source constants is the ranking, so a new source must be given a
      // number that fits its rank.
      const FlagSource winner = first > second ? first : second;
      EXPECT_EQ(*flag.storage, winner == first ? "first" : "second")
          << "sources " << first << " then " << second;
      EXPECT_EQ(rex::cvar::GetFlagSource(option), winner);
    }
  }
}

TEST(Cvar, SameSourceLaterValueWinsAndProgramValuesAlwaysApply) {
  TestFlag flag("cvar_test_same");
  ApplyFrom(rex::cvar::kSourceConfigFile, "cvar_test_same", "one");
  // An equal rank is enough to replace a value, so loading a second file of the same kind
  // overrides the first.
  ApplyFrom(rex::cvar::kSourceConfigFile, "cvar_test_same", "two");
  EXPECT_EQ(*flag.storage, "two");
  ApplyFrom(rex::cvar::kSourceCommandLine, "cvar_test_same", "user");
  // A derived value the program writes wins even over the command line.
  EXPECT_TRUE(rex::cvar::SetFlagByName("cvar_test_same", "derived"));
  EXPECT_EQ(*flag.storage, "derived");
  EXPECT_EQ(rex::cvar::GetFlagSource("cvar_test_same"), rex::cvar::kSourceProgram);
  // False here means outranked, not unknown or malformed: the program's value stays in place.
  EXPECT_FALSE(rex::cvar::SetFlagByName("cvar_test_same", "late", rex::cvar::kSourceCommandLine));
  EXPECT_EQ(rex::cvar::GetFlagByName("cvar_test_same"), "derived");
}

TEST(Cvar, DefaultSourceIsZeroUntilSet) {
  TestFlag flag("cvar_test_source", "");
  EXPECT_EQ(rex::cvar::GetFlagSource("cvar_test_source"), 0u);
  // An unknown name is no error for the readers, which give 0 or empty text; a set reports it with
  // false.
  EXPECT_EQ(rex::cvar::GetFlagSource("cvar_test_no_such_option"), 0u);
  EXPECT_EQ(rex::cvar::GetFlagByName("cvar_test_no_such_option"), "");
  EXPECT_FALSE(rex::cvar::SetFlagByName("cvar_test_no_such_option", "x"));
  // The text equals the default, yet it counts as set: the source records who wrote, not whether
  // the value changed.
  ApplyFrom(rex::cvar::kSourceEnvironment, "cvar_test_source", "");
  EXPECT_NE(rex::cvar::GetFlagSource("cvar_test_source"), 0u);
}

TEST(Cvar, ConfigFileSetsTopLevelAndTableKeysOfEveryType) {
  TestFlag text("cvar_test_text");
  TestFlag boolean("cvar_test_bool");
  IntFlag number("cvar_test_number");
  TestFlag real("cvar_test_real");
  // The table name is not part of the option's name, so keys under [Test] are found just as
  // top-level ones are. A key that no option claims is passed over without failing the load.
  const auto path = WriteFile("typed.toml",
                              "cvar_test_text = \"hello \\\"world\\\"\"\n"
                              "launcher_only_key = 3\n"
                              "[Test]\n"
                              "cvar_test_bool = true\n"
                              "cvar_test_number = -42\n"
                              "cvar_test_real = 0.25\n");
  ASSERT_TRUE(rex::cvar::LoadConfig(path));
  EXPECT_EQ(*text.storage, "hello \"world\"");
  // Values of other TOML types reach the setter as text, so true is stored as the word.
  EXPECT_EQ(*boolean.storage, "true");
  EXPECT_EQ(*number.storage, -42);
  // This option stores a string, so the query converts its text. Comparing numbers keeps the test
  // free of how many decimals the loader writes.
  EXPECT_EQ(rex::cvar::Query<double>("cvar_test_real"), 0.25);
  EXPECT_EQ(rex::cvar::GetFlagSource("cvar_test_number"), rex::cvar::kSourceConfigFile);
}

TEST(Cvar, BrokenTomlIsLoggedWithFileAndLineAndKeepsValues) {
  TestFlag flag("cvar_test_broken");
  ApplyFrom(rex::cvar::kSourceConfigFile, "cvar_test_broken", "kept");
  auto sink = std::make_shared<CaptureSink>();
  rex::AddSink(sink);
  const auto path = WriteFile("broken.toml", "cvar_test_broken = \"new\"\n\nother = = 3\n");
  EXPECT_FALSE(rex::cvar::LoadConfig(path));
  EXPECT_EQ(*flag.storage, "kept");
  EXPECT_TRUE(sink->Contains("broken.toml:3:")) << (sink->Lines().empty() ? "" : sink->Lines()[0]);
  // A file cut off in the middle of a string: the same.
  EXPECT_FALSE(rex::cvar::LoadConfig(WriteFile("cut.toml", "cvar_test_broken = \"ne")));
  EXPECT_EQ(*flag.storage, "kept");
  // A missing file is reported by the return value, just as a broken one is.
  EXPECT_FALSE(rex::cvar::LoadConfig(std::filesystem::current_path() / "missing.toml"));
  rex::RemoveSink(sink);
}

TEST(Cvar, RejectedValuesKeepTheStoredValue) {
  IntFlag number("cvar_test_reject");
  EXPECT_FALSE(rex::cvar::SetFlagByName("cvar_test_reject", "abc"));
  EXPECT_FALSE(rex::cvar::SetFlagByName("cvar_test_reject", "99999999999"));
  EXPECT_EQ(*number.storage, 7);
  // A rejected set leaves the source alone as well, so the option still counts as never set.
  EXPECT_EQ(rex::cvar::GetFlagSource("cvar_test_reject"), 0u);
  EXPECT_TRUE(rex::cvar::SetFlagByName("cvar_test_reject", "12abc"));
  EXPECT_EQ(*number.storage, 12);
}

TEST(Cvar, RegistrarModifiersAndAllowedValues) {
  TestFlag flag("cvar_test_backend", "any");
  // The modifiers take the registrar as an rvalue and the result is moved back into the flag. The
  // option must stay registered through these moves, as the lookup below shows.
  flag.registrar = std::move(std::move(flag.registrar)
                                 .allowed({"any", "d3d12", "vulkan"})
                                 .lifecycle(rex::cvar::Lifecycle::kStartup));
  auto info = rex::cvar::GetFlagInfo("cvar_test_backend");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->lifecycle, rex::cvar::Lifecycle::kStartup);
  EXPECT_EQ(info->allowed.size(), 3u);
  EXPECT_EQ(info->default_text, "any");
  // The flag's setter would take this text, so the refusal comes from the list of allowed values.
  EXPECT_FALSE(rex::cvar::SetFlagByName("cvar_test_backend", "metal"));
  EXPECT_EQ(*flag.storage, "any");
  EXPECT_TRUE(rex::cvar::SetFlagByName("cvar_test_backend", "vulkan"));
  EXPECT_EQ(*flag.storage, "vulkan");
}

TEST(Cvar, RefusedRegistrationIsNeverUnregistered) {
  // Held by pointer so that the test can end this registration while it is still running.
  auto first = std::make_unique<TestFlag>("cvar_test_twice", "first");
  {
    TestFlag second("cvar_test_twice", "second");
    // An empty name marks a registrar that owns nothing, so its destructor has nothing to remove.
    EXPECT_TRUE(second.registrar.name().empty());  // refused: the name is taken
  }
  // The refused registrar's end left the first registration alone.
  EXPECT_TRUE(rex::cvar::IsRegistered("cvar_test_twice"));
  EXPECT_EQ(rex::cvar::GetFlagByName("cvar_test_twice"), "first");
  first.reset();
  EXPECT_FALSE(rex::cvar::IsRegistered("cvar_test_twice"));
  rex::cvar::FlagEntry no_callbacks;
  no_callbacks.name = "cvar_test_no_callbacks";
  EXPECT_FALSE(rex::cvar::RegisterFlag(std::move(no_callbacks)));
}

TEST(Cvar, ChangeCallbacksGetTheTextAsGivenAndMayQuery) {
  IntFlag number("cvar_test_watch");
  std::vector<std::string> seen;
  // The callback runs after the value is stored: for "12abc" it is given the raw text, while the
  // query inside it already returns 12.
  const uint64_t id = rex::cvar::RegisterChangeCallback(
      "cvar_test_watch", [&](std::string_view name, std::string_view value) {
        // Querying from inside the callback must not deadlock.
        seen.push_back(std::string(name) + "=" + std::string(value) + "/" +
                       rex::cvar::GetFlagByName("cvar_test_watch"));
      });
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(rex::cvar::SetFlagByName("cvar_test_watch", "12abc"));
  EXPECT_TRUE(rex::cvar::SetFlagByName("cvar_test_watch", "12"));    // same value: still told
  EXPECT_FALSE(rex::cvar::SetFlagByName("cvar_test_watch", "abc"));  // rejected: no call
  // The earlier sets carried the program's rank, which a config file cannot replace.
  ApplyFrom(rex::cvar::kSourceConfigFile, "cvar_test_watch", "5");   // outranked: no call
  EXPECT_EQ(seen, (std::vector<std::string>{"cvar_test_watch=12abc/12", "cvar_test_watch=12/12"}));
  // The callback refers to local variables, so it has to be removed before they go out of scope.
  rex::cvar::UnregisterChangeCallback(id);
  EXPECT_TRUE(rex::cvar::SetFlagByName("cvar_test_watch", "3"));
  EXPECT_EQ(seen.size(), 2u);
  // An id of 0 means that no callback was registered.
  EXPECT_EQ(rex::cvar::RegisterChangeCallback("cvar_test_nobody", [](auto, auto) {}), 0u);
}

TEST(Cvar, RuntimeOptionsHaveTheirDefaults) {
  // The defaults are checked first because the sets further down change options of the whole
  // process and are not undone.
  EXPECT_EQ(rex::cvar::Query<std::string>("log_level"), "info");
  EXPECT_FALSE(rex::cvar::Query<bool>("log_verbose"));
  EXPECT_EQ(rex::cvar::Query<std::string>("game_data_root"), "");
  EXPECT_EQ(rex::cvar::Query<int32_t>("monitor"), 1);
  EXPECT_EQ(rex::cvar::Query<double>("video_mode_refresh_rate"), 60.0);
  EXPECT_EQ(rex::cvar::Query<uint32_t>("user_language"), 1u);
  EXPECT_EQ(rex::cvar::GetFlagByName("video_mode_refresh_rate"), "60.000000");
  // The storage the program reads directly follows the registry.
  EXPECT_TRUE(rex::cvar::SetFlagByName("fullscreen", "yes"));
  EXPECT_TRUE(FLAGS_fullscreen_storage_);
  EXPECT_TRUE(rex::cvar::SetFlagByName("monitor", "0x2"));
  EXPECT_EQ(FLAGS_monitor_storage_, 2);
  // This option reads integers loosely, so a word is accepted and stored as 0 instead of being
  // rejected.
  EXPECT_TRUE(rex::cvar::SetFlagByName("monitor", "two"));
  EXPECT_EQ(FLAGS_monitor_storage_, 0);
  FLAGS_profile_root_storage_() = "C:/profiles/one";
  EXPECT_EQ(rex::cvar::GetFlagByName("profile_root"), "C:/profiles/one");
  EXPECT_EQ(rex::cvar::GetFlagSource("profile_root"), 0u);  // direct writes keep the source
  EXPECT_EQ(rex::cvar::Query<int32_t>("no_such_option"), 0);
}

TEST(Cvar, ConcurrentSetsAndQueriesStayConsistent) {
  IntFlag number("cvar_test_threads");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        const int32_t value = rex::cvar::Query<int32_t>("cvar_test_threads");
        // A reader may see the initial 7 or one of the values from 1000 to 1999; anything else
        // would be a torn or failed read.
        if (value != 7 && (value < 1000 || value >= 2000)) ++bad;
      }
    });
  }
  std::thread writer([&] {
    for (int i = 1000; i < 2000; ++i) {
      rex::cvar::SetFlagByName("cvar_test_threads", std::to_string(i));
    }
  });
  writer.join();
  // Readers are stopped after the writer has finished, so they query during all of its sets, and
  // they are joined before the locals they use go away.
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(*number.storage, 1999);
}

}  // namespace
