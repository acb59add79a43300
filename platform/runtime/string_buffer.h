/*
 * Collects text in one std::string that grows at its end, until Reset empties it for the next use.
 */
#pragma once
// A growing text buffer in place of the SDK runtime's rex::string::StringBuffer.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace rex::string {

class StringBuffer {
 public:
  explicit StringBuffer(size_t initial_capacity = 0) { text_.reserve(initial_capacity); }

  void Reset() { text_.clear(); }
  void Append(char c) { text_.push_back(c); }
  void Append(std::string_view text) { text_.append(text); }
  template <typename... Args>
  void AppendFormat(fmt::format_string<Args...> format, Args&&... args) {
    // Formats straight onto the end of text_, with no temporary string.
    fmt::format_to(std::back_inserter(text_), format, std::forward<Args>(args)...);
  }

  size_t length() const { return text_.size(); }
  // Like view(), this points into text_ and holds only until the text next changes.
  const char* buffer() const { return text_.c_str(); }
  std::string_view view() const { return text_; }
  std::string to_string() const { return text_; }

 private:
  std::string text_;
};

}  // namespace rex::string
