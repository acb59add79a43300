// A fixed-size text buffer and calendar arithmetic for code that runs inside a crash handler,
// where the C library's formatting, time-zone calls and allocation are not safe: it appends
// texts and numbers by hand and never allocates. Longer texts are cut at the buffer's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace larkmoor::os {

template <std::size_t N>
class SignalSafeText {
 public:
  SignalSafeText& Add(std::string_view text) {
    for (char c : text) {
      if (size_ + 1 >= N) break;
      data_[size_++] = c;
    }
    data_[size_] = '\0';
    return *this;
  }
  SignalSafeText& Add(char c) { return Add(std::string_view(&c, 1)); }

  // Decimal, zero-padded to at least `width` digits.
  SignalSafeText& AddDecimal(std::uint64_t value, int width = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && n < 24);
    for (int i = n; i < width; ++i) Add('0');
    while (n > 0) Add(digits[--n]);
    return *this;
  }
  SignalSafeText& AddSigned(std::int64_t value) {
    if (value < 0) {
      Add('-');
      return AddDecimal(static_cast<std::uint64_t>(-(value + 1)) + 1);
    }
    return AddDecimal(static_cast<std::uint64_t>(value));
  }

  // Upper-case hexadecimal without prefix, zero-padded to at least `width` digits.
  SignalSafeText& AddHex(std::uint64_t value, int width = 1, bool lower = false) {
    const char* alphabet = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    char digits[16];
    int n = 0;
    do {
      digits[n++] = alphabet[value & 0xF];
      value >>= 4;
    } while (value != 0 && n < 16);
    for (int i = n; i < width; ++i) Add('0');
    while (n > 0) Add(digits[--n]);
    return *this;
  }
  // "0x" and lower-case hexadecimal, as addresses are written.
  SignalSafeText& AddAddress(std::uintptr_t value) {
    Add("0x");
    return AddHex(value, 1, true);
  }

  void Clear() {
    size_ = 0;
    data_[0] = '\0';
  }
  const char* c_str() const { return data_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  char data_[N] = {};
  std::size_t size_ = 0;
};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second, millisecond;
};

// The calendar fields of milliseconds since 1970-01-01 00:00 (of whatever zone they count in).
constexpr CivilTime CivilFromMilliseconds(std::int64_t ms) {
  auto floor_div = [](std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
  };
  const std::int64_t seconds = floor_div(ms, 1000);
  std::int64_t days = floor_div(seconds, 86400);
  const std::int64_t second_of_day = seconds - days * 86400;
  CivilTime t{};
  t.millisecond = static_cast<unsigned>(ms - seconds * 1000);
  t.hour = static_cast<unsigned>(second_of_day / 3600);
  t.minute = static_cast<unsigned>(second_of_day / 60 % 60);
  t.second = static_cast<unsigned>(second_of_day % 60);
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  t.day = doy - (153 * mp + 2) / 5 + 1;
  t.month = mp < 10 ? mp + 3 : mp - 9;
  t.year = static_cast<std::int64_t>(yoe) + era * 400 + (t.month <= 2);
  return t;
}

// "YYYY-MM-DD hh:mm:ss" and, with `milliseconds`, ".mmm".
template <std::size_t N>
void AddCivilTime(SignalSafeText<N>& text, const CivilTime& t, bool milliseconds) {
  text.AddSigned(t.year)
      .Add('-')
      .AddDecimal(t.month, 2)
      .Add('-')
      .AddDecimal(t.day, 2)
      .Add(' ')
      .AddDecimal(t.hour, 2)
      .Add(':')
      .AddDecimal(t.minute, 2)
      .Add(':')
      .AddDecimal(t.second, 2);
  if (milliseconds) text.Add('.').AddDecimal(t.millisecond, 3);
}

}  // namespace larkmoor::os
