#include "platform/wm/title_text.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>

namespace corvalen {

namespace {

constexpr char kEsc = '\x1B';
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Converts a run of bytes from an iconv encoding to UTF-8; bytes it cannot
// take become U+FFFD one at a time.
std::string iconv_to_utf8(const std::string& encoding, std::string_view bytes) {
  if (encoding == "UTF-8" || encoding == "ASCII") return std::string(bytes);
  const iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) out += kReplacement;
    return out;
  }
  std::string out;
  std::string input(bytes);
  char* in = input.data();
  std::size_t in_left = input.size();
  char buffer[256];
  while (in_left > 0) {
    char* put = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t done = iconv(cd, &in, &in_left, &put, &out_left);
    out.append(buffer, static_cast<std::size_t>(put - buffer));
    if (done != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    out += kReplacement;  // EILSEQ or EINVAL: skip one byte
    ++in;
    --in_left;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  iconv_close(cd);
  return out;
}

// A 96-character set's final byte (ESC - F) as the ISO 8859 part it names.
std::string latin_set(char final_byte) {
  switch (final_byte) {
    case 'A':
      return "ISO-8859-1";
    case 'B':
      return "ISO-8859-2";
    case 'C':
      return "ISO-8859-3";
    case 'D':
      return "ISO-8859-4";
    case 'F':
      return "ISO-8859-7";
    case 'G':
      return "ISO-8859-6";
    case 'H':
      return "ISO-8859-8";
    case 'L':
      return "ISO-8859-5";
    case 'M':
      return "ISO-8859-9";
    case 'V':
      return "ISO-8859-10";
    case 'Y':
      return "ISO-8859-13";
    case '_':
      return "ISO-8859-14";
    case 'b':
      return "ISO-8859-15";
    default:
      return {};
  }
}

// A two-byte set's final byte (ESC $ ( F or ESC $ ) F) as the EUC encoding
// that carries it in the right half.
std::string double_byte_set(char final_byte) {
  switch (final_byte) {
    case 'A':
      return "EUC-CN";
    case 'B':
      return "EUC-JP";
    case 'C':
      return "EUC-KR";
    default:
      return {};
  }
}

// The encoding an extended segment names, as iconv knows it.
std::string named_encoding(std::string name) {
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (name.starts_with("iso8859-")) return "ISO-8859-" + name.substr(8);
  if (name.starts_with("iso10646-1") || name == "utf-8") return "UTF-8";
  if (name.ends_with("-0")) name.resize(name.size() - 2);
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return name;
}

// How the bytes of each half are read at a point of the text. An empty
// encoding for a half means the bytes are kept as they are (ASCII) or, for
// an unknown set, replaced.
struct Halves {
  std::string left = "ASCII";        // GL, 0x21-0x7E
  bool left_double = false;          // a two-byte set invoked into GL: read as its right-half form
  std::string right = "ISO-8859-1";  // GR, 0xA0-0xFF
};

class Decoder {
public:
  explicit Decoder(std::string_view text) : text_(text) {}

  std::string run() {
    while (pos_ < text_.size()) {
      const char ch = text_[pos_];
      if (ch == kEsc) {
        escape();
      } else if (ch == '\x9B') {
        skip_direction();
      } else {
        plain_byte(static_cast<unsigned char>(ch));
        ++pos_;
      }
    }
    flush();
    return out_;
  }

private:
  void plain_byte(unsigned char byte) {
    if (byte == '\t' || byte == '\n') {
      add(byte, "ASCII");
    } else if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) {
      // Other controls have no place in a title.
    } else if (byte < 0x80) {
      if (halves_.left_double) {
        add(static_cast<unsigned char>(byte | 0x80), halves_.left);
      } else {
        add(byte, halves_.left);
      }
    } else {
      add(byte, halves_.right);
    }
  }

  void add(unsigned char byte, const std::string& encoding) {
    if (encoding != run_encoding_) {
      flush();
      run_encoding_ = encoding;
    }
    run_.push_back(static_cast<char>(byte));
  }

  void flush() {
    if (run_.empty()) return;
    if (run_encoding_.empty()) {
      for (std::size_t i = 0; i < run_.size(); ++i) out_ += kReplacement;
    } else {
      out_ += iconv_to_utf8(run_encoding_, run_);
    }
    run_.clear();
  }

  char at(std::size_t offset) const { return pos_ + offset < text_.size() ? text_[pos_ + offset] : '\0'; }

  void escape() {
    const char a = at(1), b = at(2), c = at(3);
    if (a == '(' && b) {  // 94-character set into GL
      halves_.left = (b == 'B' || b == 'J') ? "ASCII" : std::string();
      halves_.left_double = false;
      pos_ += 3;
    } else if (a == ')' && b) {  // 94-character set into GR
      halves_.right = b == 'I' ? "JIS_X0201" : std::string();
      pos_ += 3;
    } else if (a == '-' && b) {  // 96-character set into GR
      halves_.right = latin_set(b);
      pos_ += 3;
    } else if (a == '$' && (b == '(' || b == ')') && c) {  // two-byte set
      const std::string set = double_byte_set(c);
      if (b == '(') {
        halves_.left = set;
        halves_.left_double = !set.empty();
      } else {
        halves_.right = set;
      }
      pos_ += 4;
    } else if (a == '%' && b == 'G') {
      utf8_segment();
    } else if (a == '%' && b == '/') {
      extended_segment();
    } else if (a == '[') {
      skip_direction();
    } else {
      pos_ += 1;  // an escape this decoder does not know: drop the ESC alone
    }
  }

  // ESC % G ... ESC % @: UTF-8 as it stands.
  void utf8_segment() {
    pos_ += 3;
    const std::size_t end = text_.find("\x1B%@", pos_);
    const std::string_view bytes = text_.substr(pos_, end == std::string_view::npos ? end : end - pos_);
    flush();
    run_encoding_ = "UTF-8";
    run_.assign(bytes);
    flush();
    pos_ = end == std::string_view::npos ? text_.size() : end + 3;
  }

  // ESC % / F M L name STX bytes: M and L give the length of name, STX and
  // bytes together.
  void extended_segment() {
    const auto m = static_cast<unsigned char>(at(4));
    const auto l = static_cast<unsigned char>(at(5));
    if (pos_ + 6 > text_.size() || m < 0x80 || l < 0x80) {
      pos_ = text_.size();
      out_ += kReplacement;
      return;
    }
    const std::size_t length = (std::size_t{m} - 0x80) * 0x80 + (std::size_t{l} - 0x80);
    const std::string_view segment = text_.substr(pos_ + 6, length);
    pos_ = std::min(text_.size(), pos_ + 6 + length);
    const std::size_t stx = segment.find('\x02');
    flush();
    if (stx == std::string_view::npos) {
      out_ += kReplacement;
      return;
    }
    out_ += iconv_to_utf8(named_encoding(std::string(segment.substr(0, stx))), segment.substr(stx + 1));
  }

  // Direction marks (CSI 1 ], CSI 2 ], CSI ]) carry no characters.
  void skip_direction() {
    const std::size_t end = text_.find(']', pos_);
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  Halves halves_;
  std::string out_;
  std::string run_;
  std::string run_encoding_;
};

}  // namespace

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

std::string compound_text_to_utf8(std::string_view text) {
  return Decoder(text).run();
}

}  // namespace corvalen
