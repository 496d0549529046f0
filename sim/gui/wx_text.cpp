#include "sim/gui/wx_text.h"

#include <cstring>

namespace {

// Length of the valid UTF-8 sequence at p (with `left` bytes available) and its code
// point, or 0 when the bytes there are not one (overlong forms, surrogates and values
// above U+10FFFF are not valid).
size_t Utf8Sequence(const unsigned char *p, size_t left, unsigned long *code) {
  const unsigned char c = p[0];
  size_t n;
  unsigned long v;
  if (c < 0x80) {
    *code = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, v = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, v = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, v = c & 0x07;
  } else {
    return 0;
  }
  if (n > left) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (p[k] & 0x3F);
  }
  static const unsigned long kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *code = v;
  return n;
}

} // namespace

wxString KerfoToWx(const char *text) {
  if (!text) return wxString();
  const size_t size = std::strlen(text);
  // The common case: the whole text is valid UTF-8.
  wxString whole = wxString::FromUTF8(text, size);
  if (!whole.empty() || size == 0) return whole;
  wxString out;
  out.reserve(size);
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  size_t at = 0;
  while (at < size) {
    unsigned long code = 0;
    size_t n = Utf8Sequence(p + at, size - at, &code);
    if (n == 0) {
      code = p[at]; // Latin-1: the byte's own value
      n = 1;
    }
    out += wxUniChar(static_cast<wxUint32>(code));
    at += n;
  }
  return out;
}

wxString KerfoToWx(const std::string &text) { return KerfoToWx(text.c_str()); }

std::string KerfoFromWx(const wxString &text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return std::string(utf8.data(), utf8.length());
}
