#pragma once

#include <string>

namespace corvalen {

// A notice drawn with the X server's own core font, for failures that come
// before the toolkit can draw (a screen of fewer colours than it paints on).
// Shows the text in a window captioned `title` and returns once the user
// clicks it, presses a key in it or closes it; false when the display cannot
// be opened.
bool show_plain_notice(const std::string& display_name, const std::string& title, const std::string& text);

}  // namespace corvalen
