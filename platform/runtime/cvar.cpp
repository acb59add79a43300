/*
 * Keeps a process-wide table of named options whose values are written and read as text through
 * their owners' parse and format functions. Options enter through RegisterFlag, directly or from a
 * FlagRegistrar, and must be present before a source that names them is applied. Command line,
 * environment, TOML text and SetFlagByName all end in SetInternal, which checks rank, allowed
 * values and bounds, stores the value, then runs callbacks after releasing the registry's lock.
 * ReportSet turns the outcome into a log line and a bool. Reads go the other way: Query formats
 * the stored value under the lock and converts that text.
 */
#include "platform/runtime/cvar.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "platform/runtime/filesystem.h"
#include "platform/runtime/logging.h"

namespace rex::cvar {
namespace detail {
void LinkRuntimeFlags();
}  // namespace detail
namespace {

struct Flag {
  FlagEntry entry;
  FlagSource source = kSourceDefault;
  // Registration order, kept here because the map itself sorts by name.
  size_t index = 0;
};

// Held by shared_ptr so that SetInternal can still call a record after dropping the lock, even if
// it is unregistered meanwhile.
struct CallbackRecord {
  uint64_t id;
  std::string name;
  ChangeCallback callback;
};

// One registry per process, reached through a function-local static so that options may
// register from any static initialiser. Recursive: an option's own callbacks may query others.
struct Registry {
  std::recursive_mutex mutex;
  // std::less<> lets a string_view be looked up without building a std::string.
  std::map<std::string, Flag, std::less<>> flags;
  size_t next_index = 0;
  std::vector<std::shared_ptr<CallbackRecord>> callbacks;
  // Starts at 1 because RegisterChangeCallback returns 0 for failure.
  uint64_t next_callback_id = 1;
};

Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

const char* SourceName(FlagSource source) {
  switch (source) {
    case kSourceDefault:
      return "default";
    case kSourceConfigFile:
      return "configuration file";
    case kSourceOptionsFile:
      return "options file";
    case kSourceEnvironment:
      return "environment";
    case kSourceCommandLine:
      return "command line";
    case kSourceProgram:
      return "program";
  }
  return "unknown";
}

// Anything but kSet means that the option's recorded source is unchanged and no callback ran.
enum class SetResult { kSet, kUnknown, kRejected, kNotAllowed, kOutOfRange, kOutranked };

// Relies on the numeric type codes being contiguous, 1 to 5, with bool (0) and string (6) outside
// them.
bool IsNumeric(int32_t type) { return type >= kTypeInt32 && type <= kTypeDouble; }

// Works in two phases: find, check and store under the lock, then notify from local copies without
// it. The first check that fails decides the result.
SetResult SetInternal(std::string_view name, std::string_view value, FlagSource source) {
  std::function<void(std::string_view)> on_set;
  std::vector<std::shared_ptr<CallbackRecord>> to_call;
  std::string new_text;
  std::string flag_name;
  {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.flags.find(name);
    if (it == registry.flags.end()) return SetResult::kUnknown;
    Flag& flag = it->second;
    // Equal ranks pass, so a later value from the same source replaces the earlier one. With a
    // command-line value (4) in force, a configuration file value (1) stops here before it is
    // checked, so even an invalid one counts as outranked.
    if (source < flag.source) return SetResult::kOutranked;
    const FlagEntry& entry = flag.entry;
    if (!entry.allowed.empty() &&
        std::find(entry.allowed.begin(), entry.allowed.end(), value) == entry.allowed.end()) {
      return SetResult::kNotAllowed;
    }
    // Bounds are tested before parse, because parse writes straight into the owner's storage.
    if (IsNumeric(entry.type) && (entry.min_value || entry.max_value)) {
      std::optional<double> number = ParseDouble(value);
      // ParseDouble wants the whole text to be a number, while the integer parsers take a decimal
      // prefix: "12px" fails here and is then checked as 12 through ParseInt64.
      if (!number) {
        if (auto integer = ParseInt64(value)) number = static_cast<double>(*integer);
      }
      if (!number || (entry.min_value && *number < static_cast<double>(*entry.min_value)) ||
          (entry.max_value && *number > static_cast<double>(*entry.max_value))) {
        return SetResult::kOutOfRange;
      }
    }
    if (!entry.parse(value)) return SetResult::kRejected;
    flag.source = source;
    // Watchers get the text as given ("0x2" for a monitor), not the stored value's form.
    new_text = std::string(value);
    // Copied, since the entry may be erased from the map once the lock is released.
    on_set = entry.on_set;
    flag_name = entry.name;
    for (const auto& record : registry.callbacks) {
      if (record->name == flag_name) to_call.push_back(record);
    }
  }
  // Callbacks run outside the lock: they may post to other threads that query options.
  if (on_set) on_set(new_text);
  for (const auto& record : to_call) record->callback(flag_name, new_text);
  return SetResult::kSet;
}

// Logs what went wrong with one value; `origin` names where it came from.
bool ReportSet(SetResult result, std::string_view origin, std::string_view name,
               std::string_view value, bool unknown_is_warning) {
  switch (result) {
    case SetResult::kSet:
      return true;
    case SetResult::kUnknown:
      // Init asks for the warning; the other callers have an unknown name logged at debug level.
      if (unknown_is_warning) {
        LogWarn(CoreLogCategory(), "[cvar] {}: unknown option {}", origin, name);
      } else {
        LogDebug(CoreLogCategory(), "[cvar] {}: no option named {}", origin, name);
      }
      return false;
    case SetResult::kRejected:
      LogWarn(CoreLogCategory(), "[cvar] {}: {} does not take the value \"{}\"", origin, name,
              value);
      return false;
    case SetResult::kNotAllowed:
      LogWarn(CoreLogCategory(), "[cvar] {}: \"{}\" is not one of the values {} allows", origin,
              value, name);
      return false;
    case SetResult::kOutOfRange:
      LogWarn(CoreLogCategory(), "[cvar] {}: {} is out of range for {}", origin, value, name);
      return false;
    case SetResult::kOutranked:
      // An ordinary outcome when sources are layered, hence the debug level. The source is looked
      // up afresh because SetInternal has already released the lock.
      LogDebug(CoreLogCategory(), "[cvar] {}: {} keeps the value of its {}", origin, name,
               SourceName(GetFlagSource(name)));
      return false;
  }
  return false;
}

// Reads an optional minus and the digits after it, ignoring what follows: "12abc" gives 12. Text
// with no digit there (also "+5" or " 5"), a minus for an unsigned type, or a value out of range
// gives nullopt.
template <typename Int>
std::optional<Int> ParseDecimalPrefix(std::string_view text) {
  bool negative = false;
  size_t pos = 0;
  if (pos < text.size() && text[pos] == '-') {
    negative = true;
    ++pos;
  }
  if (negative && !std::numeric_limits<Int>::is_signed) return std::nullopt;
  if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return std::nullopt;
  // Accumulate the magnitude unsigned, then check it against the target's range.
  using UInt = std::make_unsigned_t<Int>;
  // The negative side reaches one further: for int32_t the limit is 2147483647, or 2147483648
  // after a minus.
  const UInt limit = negative ? static_cast<UInt>(std::numeric_limits<Int>::max()) + 1u
                              : static_cast<UInt>(std::numeric_limits<Int>::max());
  UInt magnitude = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    const UInt digit = static_cast<UInt>(text[pos] - '0');
    // Tested before multiplying so that magnitude cannot wrap. With limit 2147483647 and magnitude
    // 214748364, digit 7 passes (2147483640 / 10 = 214748364) and digit 8 fails (2147483639 / 10 =
    // 214748363).
    if (magnitude > (limit - digit) / 10u) return std::nullopt;
    magnitude = magnitude * 10u + digit;
  }
  if (!negative) return static_cast<Int>(magnitude);
  if constexpr (std::numeric_limits<Int>::is_signed) {
    // The minimum is returned directly because its magnitude does not fit in Int and so cannot be
    // negated there.
    return magnitude == limit ? std::numeric_limits<Int>::min()
                              : static_cast<Int>(-static_cast<Int>(magnitude));
  }
  return std::nullopt;
}

// Turns a TOML scalar into text so that file values take the same path as command-line ones;
// arrays, tables, dates and times give nullopt.
std::optional<std::string> TomlValueText(const toml::node& node) {
  if (auto v = node.as_string()) return v->get();
  if (auto v = node.as_boolean()) return FormatBool(v->get());
  if (auto v = node.as_integer()) return std::to_string(v->get());
  if (auto v = node.as_floating_point()) return fmt::format("{}", v->get());
  return std::nullopt;
}

}  // namespace

// The match is exact and case-sensitive: "True" gives false.
bool ParseBool(std::string_view text) { return text == "1" || text == "yes" || text == "true"; }

std::optional<int32_t> ParseInt32(std::string_view text) {
  return ParseDecimalPrefix<int32_t>(text);
}
std::optional<uint32_t> ParseUInt32(std::string_view text) {
  return ParseDecimalPrefix<uint32_t>(text);
}
std::optional<int64_t> ParseInt64(std::string_view text) {
  return ParseDecimalPrefix<int64_t>(text);
}
std::optional<uint64_t> ParseUInt64(std::string_view text) {
  return ParseDecimalPrefix<uint64_t>(text);
}

// Unlike the integer parsers, refuses trailing characters: "1.5x" gives nullopt. strtod itself
// skips leading blanks and also reads exponents and hexadecimal.
std::optional<double> ParseDouble(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string copy(text);  // strtod needs a terminated string
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || end == copy.c_str()) return std::nullopt;
  return value;
}

// For example, "-0x10" gives -16, "10h" gives 16, "0x-5" gives -5 and "-0x-5" gives 5.
int32_t ParseLooseInt32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) {
    base = 16;
    text.remove_suffix(1);
  }
  if (!text.empty() && text.front() == '-') {
    negative = !negative;
    text.remove_prefix(1);
  }
  int64_t value = 0;
  bool any = false;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    any = true;
    value = value * base + digit;
    // Stops before long input can overflow value. One past INT32_MAX is let through because
    // "-2147483648" needs that magnitude; without a minus, the range check after the loop turns it
    // into 0.
    if (value > int64_t{INT32_MAX} + 1) return 0;
  }
  if (!any) return 0;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<int32_t>(value);
}

std::string FormatBool(bool value) { return value ? "true" : "false"; }
std::string FormatDouble(double value) { return std::to_string(value); }

FlagRegistrar::FlagRegistrar(FlagEntry entry) {
  std::string name = entry.name;
  // name_ stays empty when registration is refused, so the destructor cannot remove another
  // owner's option of the same name.
  if (RegisterFlag(std::move(entry))) name_ = std::move(name);
}

// Empties the source's name, so that only the new object unregisters the option.
FlagRegistrar::FlagRegistrar(FlagRegistrar&& other) noexcept
    : name_(std::exchange(other.name_, {})) {}

FlagRegistrar& FlagRegistrar::operator=(FlagRegistrar&& other) noexcept {
  if (this != &other) {
    // The option held so far is removed before the other's is taken over.
    if (!name_.empty()) UnregisterFlag(name_);
    name_ = std::exchange(other.name_, {});
  }
  return *this;
}

// A static registrar built from an entry finishes construction after the registry does, so it is
// destroyed first and the registry still exists here.
FlagRegistrar::~FlagRegistrar() {
  if (!name_.empty()) UnregisterFlag(name_);
}

// Returns this same object as an rvalue, so calls can be chained on a temporary and the result
// moved into a lasting registrar before the temporary ends.
FlagRegistrar&& FlagRegistrar::lifecycle(Lifecycle value) && {
  apply_([value](FlagEntry& entry) { entry.lifecycle = value; });
  return std::move(*this);
}

// Limits later sets only; the value already in the storage is not compared with the list.
FlagRegistrar&& FlagRegistrar::allowed(std::initializer_list<std::string> values) && {
  std::vector<std::string> list(values);
  apply_([list = std::move(list)](FlagEntry& entry) { entry.allowed = list; });
  return std::move(*this);
}

// Runs the modifier under the lock; does nothing for a refused or moved-from registrar.
void FlagRegistrar::apply_(std::function<void(FlagEntry&)> modifier) {
  if (name_.empty()) return;
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.flags.find(name_);
  if (it != registry.flags.end()) modifier(it->second.entry);
}

std::optional<size_t> RegisterFlag(FlagEntry entry) {
  detail::LinkRuntimeFlags();
  if (entry.name.empty() || !entry.parse || !entry.format) return std::nullopt;
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  // A duplicate name leaves the first registration in force.
  if (registry.flags.count(entry.name)) return std::nullopt;
  // Not given back by UnregisterFlag, so indexes stay unique and ascending.
  const size_t index = registry.next_index++;
  std::string name = entry.name;
  registry.flags.emplace(std::move(name), Flag{std::move(entry), kSourceDefault, index});
  return index;
}

bool UnregisterFlag(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.flags.find(name);
  if (it == registry.flags.end()) return false;
  registry.flags.erase(it);
  // Callbacks go with the option, so a later option of the same name does not inherit them. name
  // is read here after the erase and so must not view the erased record.
  std::erase_if(registry.callbacks, [&](const auto& record) { return record->name == name; });
  return true;
}

bool IsRegistered(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.flags.find(name) != registry.flags.end();
}

std::vector<std::string> Init(int argc, const char* const* argv) {
  detail::LinkRuntimeFlags();
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    // A string_view cannot be built from a null pointer.
    if (!argv[i]) continue;
    std::string_view arg(argv[i]);
    const size_t equals = arg.find('=');
    // The last test refuses an empty name such as "--=1". An argument without "=", such as
    // "--fullscreen", is returned to the caller instead.
    if (arg.size() > 2 && arg.substr(0, 2) == "--" && equals != std::string_view::npos &&
        equals > 2) {
      // In "--vsync=1" equals is 7, giving a name of 5 characters and a value from position 8. The
      // first "=" splits, so the value may contain more of them.
      std::string_view name = arg.substr(2, equals - 2);
      std::string_view value = arg.substr(equals + 1);
      ReportSet(SetInternal(name, value, kSourceCommandLine), "command line", name, value, true);
      // Consumed even when the value was refused, so it does not show up among the positional
      // arguments.
      continue;
    }
    positional.emplace_back(arg);
  }
  return positional;
}

std::string EnvironmentVariableName(std::string_view flag_name) {
  std::string variable = "REX_";
  for (char c : flag_name) {
    // Only ASCII letters change, whatever the locale; digits and underscores pass through.
    variable.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return variable;
}

void ApplyEnvironment() {
  ApplyEnvironment([](std::string_view variable) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(variable).c_str());
    // A variable that is set but empty still counts as a value and is applied as empty text.
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

void ApplyEnvironment(const EnvironmentLookup& lookup) {
  std::vector<std::string> names;
  {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    // Names are copied so that the lock is free during lookup and SetInternal; holding it would
    // keep other threads from querying while change callbacks run.
    for (const auto& [name, flag] : registry.flags) names.push_back(name);
  }
  for (const std::string& name : names) {
    const std::string variable = EnvironmentVariableName(name);
    if (std::optional<std::string> value = lookup(variable)) {
      ReportSet(SetInternal(name, *value, kSourceEnvironment), variable, name, *value, false);
    }
  }
}

bool LoadConfigText(std::string_view text, std::string_view origin, FlagSource source) {
  toml::table table;
  try {
    // The whole text is parsed before the first option is set.
    table = toml::parse(text, origin);
  } catch (const toml::parse_error& error) {
    // Nothing is set from a broken file: the values already in force stay.
    LogError(CoreLogCategory(), "[cvar] {}:{}:{}: {}", origin, error.source().begin.line,
             error.source().begin.column, error.description());
    return false;
  }
  auto apply = [&](std::string_view key, const toml::node& node) {
    std::optional<std::string> value = TomlValueText(node);
    // An unusable value is reported only for a known option; other keys may belong to something
    // else.
    if (!value) {
      if (IsRegistered(key)) {
        LogWarn(CoreLogCategory(), "[cvar] {}: {} needs a string, number or boolean", origin, key);
      }
      return;
    }
    ReportSet(SetInternal(key, *value, source), origin, key, *value, false);
  };
  // Goes one table deep: fullscreen under [Video] sets fullscreen, while a table inside [Video] is
  // skipped. A refused value does not stop the loop or change the result.
  for (const auto& [key, node] : table) {
    if (const toml::table* section = node.as_table()) {
      for (const auto& [inner_key, inner_node] : *section) {
        if (!inner_node.is_table()) apply(inner_key.str(), inner_node);
      }
    } else {
      apply(key.str(), node);
    }
  }
  return true;
}

bool LoadConfig(const std::filesystem::path& path, FlagSource source) {
  const std::string origin = path_to_utf8(path);
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    LogWarn(CoreLogCategory(), "[cvar] Could not read {}", origin);
    return false;
  }
  std::ostringstream contents;
  // An empty file leaves contents empty, which parses as an empty table and counts as read.
  contents << file.rdbuf();
  return LoadConfigText(contents.str(), origin, source);
}

bool SetFlagByName(std::string_view name, std::string_view value, FlagSource source) {
  return ReportSet(SetInternal(name, value, source), "SetFlagByName", name, value, false);
}

// Calls the owner's format under the lock. An empty result may also be a string option's real
// value; IsRegistered tells the two apart.
std::string GetFlagByName(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.flags.find(name);
  if (it == registry.flags.end()) return {};
  return it->second.entry.format();
}

FlagSource GetFlagSource(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.flags.find(name);
  return it == registry.flags.end() ? kSourceDefault : it->second.source;
}

namespace {
// The caller must hold the registry's lock. The initialiser is positional, so it has to follow the
// member order of FlagInfo.
FlagInfo MakeInfo(const Flag& flag) {
  const FlagEntry& e = flag.entry;
  return FlagInfo{e.name,         e.type,      e.category,  e.help,   e.format(),
                  e.default_text, flag.source, e.lifecycle, e.allowed};
}
}  // namespace

std::optional<FlagInfo> GetFlagInfo(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.flags.find(name);
  if (it == registry.flags.end()) return std::nullopt;
  return MakeInfo(it->second);
}

std::vector<FlagInfo> ListFlags() {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  std::vector<const Flag*> ordered;
  // Pointers into the map stay valid because the lock is held until the copies are made.
  for (const auto& [name, flag] : registry.flags) ordered.push_back(&flag);
  std::sort(ordered.begin(), ordered.end(),
            [](const Flag* a, const Flag* b) { return a->index < b->index; });
  std::vector<FlagInfo> list;
  list.reserve(ordered.size());
  for (const Flag* flag : ordered) list.push_back(MakeInfo(*flag));
  return list;
}

template <>
std::string Query<std::string>(std::string_view name) {
  return GetFlagByName(name);
}
// An unknown option yields empty text, which ParseBool reads as false.
template <>
bool Query<bool>(std::string_view name) {
  return ParseBool(GetFlagByName(name));
}
// The decimal prefix rule applies to the option's text: a double option holding 2.5 formats as
// "2.500000" and reads here as 2, while a bool's "true" gives 0.
template <>
int32_t Query<int32_t>(std::string_view name) {
  return ParseInt32(GetFlagByName(name)).value_or(0);
}
template <>
uint32_t Query<uint32_t>(std::string_view name) {
  return ParseUInt32(GetFlagByName(name)).value_or(0);
}
template <>
int64_t Query<int64_t>(std::string_view name) {
  return ParseInt64(GetFlagByName(name)).value_or(0);
}
template <>
uint64_t Query<uint64_t>(std::string_view name) {
  return ParseUInt64(GetFlagByName(name)).value_or(0);
}
template <>
double Query<double>(std::string_view name) {
  return ParseDouble(GetFlagByName(name)).value_or(0.0);
}
template <>
float Query<float>(std::string_view name) {
  return static_cast<float>(Query<double>(name));
}

// The callback sees later sets only, not the value in force now. An empty callback is refused with
// 0, like an unknown option.
uint64_t RegisterChangeCallback(std::string_view name, ChangeCallback callback) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  if (!callback || registry.flags.find(name) == registry.flags.end()) return 0;
  const uint64_t id = registry.next_callback_id++;
  registry.callbacks.push_back(
      std::make_shared<CallbackRecord>(CallbackRecord{id, std::string(name), std::move(callback)}));
  return id;
}

// An unknown id has no effect. A set already under way on another thread may still call the
// callback after this returns, so what it captures must outlive that call.
void UnregisterChangeCallback(uint64_t id) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.callbacks, [id](const auto& record) { return record->id == id; });
}

}  // namespace rex::cvar
