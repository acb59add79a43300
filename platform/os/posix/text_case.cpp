#include "platform/os/text_case.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "platform/os/utf8.h"

namespace larkmoor::os {
namespace {

// The C library's Unicode character tables, without touching the process's locale.
locale_t UnicodeLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// One code point from UTF-8; an invalid sequence takes one byte and gives U+FFFD.
char32_t Decode(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  int length = 0;
  char32_t value = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMin[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += length;
  return value;
}

void Encode(char32_t c, std::string& out) { AppendUtf8(out, c); }

}  // namespace

std::string UpperCaseUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const locale_t locale = UnicodeLocale();
  for (size_t i = 0; i < text.size();) {
    char32_t c = Decode(text, i);
    // Per UTF-16 unit: characters beyond the basic plane are surrogate pairs, which
    // CharUpperBuffW leaves alone; inside it only a mapping that stays there is taken.
    if (c < 0x10000) {
      wint_t upper =
          locale ? towupper_l(static_cast<wint_t>(c), locale) : (c >= 'a' && c <= 'z' ? c - 32 : c);
      if (upper < 0x10000 && !(upper >= 0xD800 && upper <= 0xDFFF))
        c = static_cast<char32_t>(upper);
    }
    Encode(c, out);
  }
  return out;
}

}  // namespace larkmoor::os
