#pragma once

// Window titles arrive in one of the text types X11 knows; the picker works in
// UTF-8 alone.

#include <string>
#include <string_view>

namespace corvalen {

// STRING: ISO 8859-1.
std::string latin1_to_utf8(std::string_view text);

// COMPOUND_TEXT (the X Consortium's ISO 2022 subset), as Xlib and xterm write
// it: Latin-1 and the other ISO 8859 sets, JIS X 0208, GB 2312, KS C 5601,
// UTF-8 segments and extended segments that name their encoding. What cannot
// be decoded becomes U+FFFD, so a title never comes out as raw escapes.
std::string compound_text_to_utf8(std::string_view text);

}  // namespace corvalen
