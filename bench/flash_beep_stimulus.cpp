// Flashes a window and beeps into a sink at the same instant every second,
// for a while, for the soak benchmark (bench/soak_hour.sh): its recording
// shows how far the sound lies from the picture at the start and the end of
// a long run. Prints what the stimulus itself was off by, per flash.
//
// Usage: corvalen-bench-flash-beep SINK LEFT TOP SIZE SECONDS
//   on the X display DISPLAY names, into the sound server of PULSE_SERVER.

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "testing/flash_beep.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: corvalen-bench-flash-beep SINK LEFT TOP SIZE SECONDS\n");
    return 2;
  }
  try {
    const int size = std::stoi(argv[4]);
    corvalen::testing::FlashBeep stimulus(
        {.sink_name = argv[1], .left = std::stoi(argv[2]), .top = std::stoi(argv[3]), .width = size, .height = size});
    std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(argv[5])));
    std::printf("stimulus off by (ms):");
    for (const auto jitter_us : stimulus.jitter_us()) std::printf(" %.1f", static_cast<double>(jitter_us) / 1000.0);
    std::printf("\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "corvalen-bench-flash-beep: %s\n", error.what());
    return 1;
  }
  return 0;
}
