#pragma once
// The option registry (flags) in place of the SDK runtime's rex::cvar: options registered by
// static initialisers, set by name from the command line, the environment and TOML files, with
// ranked sources, typed queries and change callbacks.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rex::cvar {

// Type codes of FlagEntry::type.
inline constexpr int32_t kTypeBool = 0;
inline constexpr int32_t kTypeInt32 = 1;
inline constexpr int32_t kTypeUInt32 = 2;
inline constexpr int32_t kTypeInt64 = 3;
inline constexpr int32_t kTypeUInt64 = 4;
inline constexpr int32_t kTypeDouble = 5;
inline constexpr int32_t kTypeString = 6;

// kStartup marks options consumed once while the program starts; kRuntime the others.
enum class Lifecycle : int32_t { kStartup = 0, kRuntime = 1 };

// Where an option's current value came from. A value from a source ranked below the option's
// current source is ignored, so the command line wins whatever order the sources are applied
// in; between values of the same source the later one wins. kSourceProgram is a value the
// program itself set through SetFlagByName (derived settings), which always applies.
enum FlagSource : uint32_t {
  kSourceDefault = 0,
  kSourceConfigFile = 1,   // the runtime's configuration file
  kSourceOptionsFile = 2,  // the launcher's options file
  kSourceEnvironment = 3,
  kSourceCommandLine = 4,
  kSourceProgram = 5,
};

// The registry's record of one option; built by the option's owner and moved into RegisterFlag.
struct FlagEntry {
  std::string name;
  int32_t type = kTypeString;
  std::string category;
  std::string help;
  std::function<bool(std::string_view)> parse;   // text into the storage; false = rejected
  std::function<std::string()> format;           // the storage as text
  std::function<void(std::string_view)> on_set;  // called with the new text after each set
  Lifecycle lifecycle = Lifecycle::kRuntime;
  std::optional<int64_t> min_value;  // numeric bounds, checked before parse when present
  std::optional<int64_t> max_value;
  std::vector<std::string> allowed;  // empty = any text
  std::function<void()> reserved;    // kept with the record, not called by the registry
  std::string default_text;
  bool hidden = false;  // kept with the record (not listed in the settings dialog)
  int32_t order = 0;    // kept with the record
};

// Registers an option for its lifetime (a static object in the owner's source file).
class FlagRegistrar {
 public:
  FlagRegistrar() = default;
  explicit FlagRegistrar(FlagEntry entry);
  FlagRegistrar(FlagRegistrar&& other) noexcept;
  FlagRegistrar& operator=(FlagRegistrar&& other) noexcept;
  FlagRegistrar(const FlagRegistrar&) = delete;
  FlagRegistrar& operator=(const FlagRegistrar&) = delete;
  ~FlagRegistrar();

  FlagRegistrar&& lifecycle(Lifecycle value) &&;
  FlagRegistrar&& allowed(std::initializer_list<std::string> values) &&;

  // The registered name; empty when the registry refused the record.
  const std::string& name() const { return name_; }

 private:
  void apply_(std::function<void(FlagEntry&)> modifier);
  std::string name_;
};

// Everything the settings dialog and tests need to know of one option.
struct FlagInfo {
  std::string name;
  int32_t type = kTypeString;
  std::string category;
  std::string help;
  std::string value;
  std::string default_text;
  FlagSource source = kSourceDefault;
  Lifecycle lifecycle = Lifecycle::kRuntime;
  std::vector<std::string> allowed;
};

// Adds an option; empty when the name is empty or taken, or parse or format is missing. The
// value is the option's index in registration order.
std::optional<size_t> RegisterFlag(FlagEntry entry);
bool UnregisterFlag(std::string_view name);
bool IsRegistered(std::string_view name);

// Takes every "--name=value" argument as a command-line value and returns the other arguments
// after argv[0], in order.
std::vector<std::string> Init(int argc, const char* const* argv);

// Sets options from environment variables named "REX_" + the option name in capitals
// (REX_LOG_LEVEL for log_level). The lookup is injectable for tests.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view variable)>;
void ApplyEnvironment();
void ApplyEnvironment(const EnvironmentLookup& lookup);
std::string EnvironmentVariableName(std::string_view flag_name);

// Sets the options named in a TOML file: top-level keys and the keys of top-level tables (the
// table name is free, usually the category). Unknown keys are skipped. On a parse error the
// file is named with its line in a log line and nothing is set. Returns whether it was read.
bool LoadConfig(const std::filesystem::path& path, FlagSource source = kSourceConfigFile);
// The same over TOML text in memory; `origin` names it in log lines.
bool LoadConfigText(std::string_view text, std::string_view origin,
                    FlagSource source = kSourceConfigFile);

// Sets an option from text. Returns true when the value was taken; false when the option is
// unknown, the text is rejected, or a higher-ranked source already set it.
bool SetFlagByName(std::string_view name, std::string_view value,
                   FlagSource source = kSourceProgram);
// The option's current text, empty when no such option exists.
std::string GetFlagByName(std::string_view name);
// kSourceDefault (0) while the option holds its default or is unknown.
FlagSource GetFlagSource(std::string_view name);
std::optional<FlagInfo> GetFlagInfo(std::string_view name);
std::vector<FlagInfo> ListFlags();  // in registration order

// Typed value of an option (through its text); T{} when the option is unknown or the text does
// not convert. Given for bool, int32_t, uint32_t, int64_t, uint64_t, float, double, std::string.
template <typename T>
T Query(std::string_view name);
template <>
bool Query<bool>(std::string_view name);
template <>
int32_t Query<int32_t>(std::string_view name);
template <>
uint32_t Query<uint32_t>(std::string_view name);
template <>
int64_t Query<int64_t>(std::string_view name);
template <>
uint64_t Query<uint64_t>(std::string_view name);
template <>
float Query<float>(std::string_view name);
template <>
double Query<double>(std::string_view name);
template <>
std::string Query<std::string>(std::string_view name);

// Called after each accepted value of an option, with its name and the text as given, on the
// thread that set it (outside the registry's lock). Returns an id for UnregisterChangeCallback; 0
// when the option is unknown.
using ChangeCallback = std::function<void(std::string_view name, std::string_view value)>;
uint64_t RegisterChangeCallback(std::string_view name, ChangeCallback callback);
void UnregisterChangeCallback(uint64_t id);

// The registry's text conversions, shared with option owners that write their own callbacks.
bool ParseBool(std::string_view text);  // "1", "yes", "true" -> true; anything else false
std::optional<int32_t> ParseInt32(std::string_view text);  // decimal prefix, range-checked
std::optional<uint32_t> ParseUInt32(std::string_view text);
std::optional<int64_t> ParseInt64(std::string_view text);
std::optional<uint64_t> ParseUInt64(std::string_view text);
std::optional<double> ParseDouble(std::string_view text);  // whole text through strtod
// The window options' integer reading: optional "-" (a second one negates again), then "0x..."
// or "...h" for hexadecimal, else decimal; digits up to the first that is not one of the base.
// No digit, or a value outside 32 bits signed, gives 0.
int32_t ParseLooseInt32(std::string_view text);
std::string FormatBool(bool value);
std::string FormatDouble(double value);  // printf "%f"

}  // namespace rex::cvar

// Options owned by one source file. The storage of a scalar option is an atomic (guest threads
// read options that the UI thread may change); a string option's storage is reached through an
// accessor function (thread-safe first use). Readers on other threads should use Query.
//   REXCVAR_DEFINE_BOOL(fullscreen, false, "Video", "Start in full screen");
//   REXCVAR_DECLARE_BOOL(fullscreen);  // in a header, for direct readers
#define REXCVAR_DECLARE_BOOL(flag_) extern std::atomic<bool> FLAGS_##flag_##_storage_
#define REXCVAR_DECLARE_INT32(flag_) extern std::atomic<int32_t> FLAGS_##flag_##_storage_
#define REXCVAR_DECLARE_UINT32(flag_) extern std::atomic<uint32_t> FLAGS_##flag_##_storage_
#define REXCVAR_DECLARE_DOUBLE(flag_) extern std::atomic<double> FLAGS_##flag_##_storage_
#define REXCVAR_DECLARE_STRING(flag_) std::string& FLAGS_##flag_##_storage_()

namespace rex::cvar {
// A record with the fields every registration fills; the others keep their defaults.
inline FlagEntry MakeFlagEntry(std::string name, int32_t type, std::string category,
                               std::string help, std::function<bool(std::string_view)> parse,
                               std::function<std::string()> format, std::string default_text) {
  FlagEntry entry;
  entry.name = std::move(name);
  entry.type = type;
  entry.category = std::move(category);
  entry.help = std::move(help);
  entry.parse = std::move(parse);
  entry.format = std::move(format);
  entry.default_text = std::move(default_text);
  return entry;
}
}  // namespace rex::cvar

namespace rex::cvar::detail {
inline std::optional<bool> ParseBoolOpt(std::string_view text) { return ParseBool(text); }
inline std::string FormatInt(int64_t value) { return std::to_string(value); }
inline std::string FormatUInt(uint64_t value) { return std::to_string(value); }
inline std::optional<int32_t> ParseLooseInt32Opt(std::string_view text) {
  return ParseLooseInt32(text);
}
}  // namespace rex::cvar::detail

#define REXCVAR_DETAIL_SCALAR(flag_, ctype, code, def, cat, help_text, parse_fn, format_fn) \
  std::atomic<ctype> FLAGS_##flag_##_storage_{def};                                         \
  static ::rex::cvar::FlagRegistrar FLAGS_##flag_##_registrar_ {                            \
    ::rex::cvar::MakeFlagEntry(                                                             \
        #flag_, code, cat, help_text,                                                       \
        [](std::string_view text) {                                                         \
          auto parsed = parse_fn(text);                                                     \
          if (!parsed) return false;                                                        \
          FLAGS_##flag_##_storage_.store(*parsed, std::memory_order_relaxed);               \
          return true;                                                                      \
        },                                                                                  \
        [] { return format_fn(FLAGS_##flag_##_storage_.load()); }, format_fn(def))          \
  }

#define REXCVAR_DEFINE_BOOL(flag_, def, cat, help_text)                           \
  REXCVAR_DETAIL_SCALAR(flag_, bool, ::rex::cvar::kTypeBool, def, cat, help_text, \
                        ::rex::cvar::detail::ParseBoolOpt, ::rex::cvar::FormatBool)
#define REXCVAR_DEFINE_INT32(flag_, def, cat, help_text)                              \
  REXCVAR_DETAIL_SCALAR(flag_, int32_t, ::rex::cvar::kTypeInt32, def, cat, help_text, \
                        ::rex::cvar::ParseInt32, ::rex::cvar::detail::FormatInt)
// An int option read the way the window options are (see ParseLooseInt32); never rejects text.
#define REXCVAR_DEFINE_LOOSE_INT32(flag_, def, cat, help_text)                        \
  REXCVAR_DETAIL_SCALAR(flag_, int32_t, ::rex::cvar::kTypeInt32, def, cat, help_text, \
                        ::rex::cvar::detail::ParseLooseInt32Opt, ::rex::cvar::detail::FormatInt)
#define REXCVAR_DEFINE_UINT32(flag_, def, cat, help_text)                               \
  REXCVAR_DETAIL_SCALAR(flag_, uint32_t, ::rex::cvar::kTypeUInt32, def, cat, help_text, \
                        ::rex::cvar::ParseUInt32, ::rex::cvar::detail::FormatUInt)
#define REXCVAR_DEFINE_DOUBLE(flag_, def, cat, help_text)                             \
  REXCVAR_DETAIL_SCALAR(flag_, double, ::rex::cvar::kTypeDouble, def, cat, help_text, \
                        ::rex::cvar::ParseDouble, ::rex::cvar::FormatDouble)
#define REXCVAR_DEFINE_STRING(flag_, def, cat, help_text)            \
  std::string& FLAGS_##flag_##_storage_() {                          \
    static std::string storage{def};                                 \
    return storage;                                                  \
  }                                                                  \
  static ::rex::cvar::FlagRegistrar FLAGS_##flag_##_registrar_ {     \
    ::rex::cvar::MakeFlagEntry(                                      \
        #flag_, ::rex::cvar::kTypeString, cat, help_text,            \
        [](std::string_view text) {                                  \
          FLAGS_##flag_##_storage_().assign(text);                   \
          return true;                                               \
        },                                                           \
        [] { return FLAGS_##flag_##_storage_(); }, std::string(def)) \
  }
