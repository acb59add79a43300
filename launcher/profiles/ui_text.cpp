/*
 * Wraps one language's string table in a lookup function.
 */
#include "launcher/profiles/ui_text.h"

#include "launcher/app/ui_strings.h"

namespace launcher {

UiText UiTextOf(int language_id) {
  const UiStringTable* table = &UiStrings(language_id);
  // Captures only a pointer, so the table must outlive the lookup.
  return [table](int index) -> std::string_view {
    if (index < 0 || index >= kUiStringCount) return {};
    const char* text = (*table)[static_cast<std::size_t>(index)];
    return text ? std::string_view(text) : std::string_view();
  };
}

}  // namespace launcher
