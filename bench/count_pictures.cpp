// Counts the numbered pictures (testing/picture_number.h) a decoded
// recording holds. Reads the number strips as grey frames, one byte a pixel,
// from standard input, e.g.
//   ffmpeg -i FILE -vf crop=W:H:X:Y,format=gray -f rawvideo - | corvalen-bench-count-pictures
// and prints "DISTINCT FIRST LAST UNREADABLE FRAMES": the different numbers
// read, the lowest and highest (the animation drew LAST - FIRST + 1 pictures
// in between), the frames whose strip could not be read, and all frames.
#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

#include "testing/picture_number.h"

int main() {
  using Strip = corvalen::testing::PictureNumberStrip;
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(Strip::kWidth) * Strip::kHeight);
  std::set<std::uint32_t> numbers;
  std::uint64_t frames = 0, unreadable = 0;
  while (std::fread(frame.data(), 1, frame.size(), stdin) == frame.size()) {
    ++frames;
    if (const auto number = corvalen::testing::read_picture_number(frame, Strip::kWidth)) {
      numbers.insert(*number);
    } else {
      ++unreadable;
    }
  }
  const std::uint32_t first = numbers.empty() ? 0 : *numbers.begin();
  const std::uint32_t last = numbers.empty() ? 0 : *numbers.rbegin();
  std::printf("%zu %u %u %llu %llu\n", numbers.size(), first, last, static_cast<unsigned long long>(unreadable),
              static_cast<unsigned long long>(frames));
  return 0;
}
