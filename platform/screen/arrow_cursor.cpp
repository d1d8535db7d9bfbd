/*
 * Builds the arrow cursor once from the character rows above and hands every caller a reference to
 * that one picture.
 */
#include "platform/screen/arrow_cursor.h"

#include <array>
#include <string_view>

namespace corvalen {

namespace {

// B black, W white, anything else transparent.
constexpr std::array<std::string_view, 19> kArrowRows = {
    "B...........",  //
    "BB..........",  //
    "BWB.........",  //
    "BWWB........",  //
    "BWWWB.......",  //
    "BWWWWB......",  //
    "BWWWWWB.....",  //
    "BWWWWWWB....",  //
    "BWWWWWWWB...",  //
    "BWWWWWWWWB..",  //
    "BWWWWWWWWWB.",  //
    "BWWWWWWBBBBB",  //
    "BWWWBWWB....",  //
    "BWWBBWWB....",  //
    "BWB..BWWB...",  //
    "BB...BWWB...",  //
    "B.....BWWB..",  //
    "......BWWB..",  //
    ".......BB...",  //
};

CursorPicture make_arrow() {
  CursorPicture arrow;
  // The width comes from the first row and the height from the row count. Pixels are appended row
  // after row with no padding, so every row must be as long as the first.
  arrow.width = static_cast<std::int32_t>(kArrowRows[0].size());
  arrow.height = static_cast<std::int32_t>(kArrowRows.size());
  arrow.hot_spot = {0, 0};
  arrow.argb.reserve(static_cast<std::size_t>(arrow.width) * arrow.height);
  for (std::string_view row : kArrowRows) {
    for (char c : row) {
      // 'B' becomes opaque black, 'W' opaque white, and any other character 0. Alpha 0 leaves the
      // screen as it is.
      arrow.argb.push_back(c == 'B' ? 0xFF000000u : c == 'W' ? 0xFFFFFFFFu : 0u);
    }
  }
  return arrow;
}

}  // namespace

const CursorPicture& standard_arrow_cursor() {
  // This is a function-local static, so it is built on the first call and the same object is
  // returned after that.
  static const CursorPicture arrow = make_arrow();
  return arrow;
}

}  // namespace corvalen
