#include "platform/wm/window_system.h"

namespace corvalen {

std::string cut_title(std::string_view title, std::size_t max_bytes) {
  title = title.substr(0, title.find('\0'));
  if (title.size() <= max_bytes) return std::string(title);
  std::size_t length = max_bytes;
  // A byte 10xxxxxx continues the sequence before it: cut before that sequence.
  while (length > 0 && (static_cast<unsigned char>(title[length]) & 0xC0) == 0x80) --length;
  return std::string(title.substr(0, length));
}

}  // namespace corvalen
