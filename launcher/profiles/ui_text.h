// How the profile functions reach the launcher's UI string table: a lookup by index that gives
// the UTF-8 text of the App's UI language (an empty text for an unknown index).
#pragma once

#include <functional>
#include <string_view>

namespace launcher {

using UiText = std::function<std::string_view(int index)>;

// The lookup of a language's table (English for a language the launcher does not offer).
UiText UiTextOf(int language_id);

}  // namespace launcher
