// Combines a video-only AVI file and a WAV file with TAviWriter, as a save
// does; for timing against other tools. Prints the save's progress as it
// comes, every tenth. IN and OUT, in seconds, save only that part.
#include <cmath>
#include <exception>
#include <iostream>
#include <string>

#include "assembly/avi_writer.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    std::cerr << "usage: " << argv[0]
              << " VIDEO.avi SOUND.wav OUTPUT.avi|OUTPUT.mp4|OUTPUT.mkv|OUTPUT.webm|OUTPUT.gif [IN OUT]\n";
    return 2;
  }
  try {
    corvalen::TAviWriter writer;
    writer.SetVideoFileName(argv[1]);
    writer.SetWavFileName(argv[2]);
    writer.FileName = argv[3];
    if (argc == 6)
      writer.Trim =
          corvalen::avifile::Span{std::llround(std::stod(argv[4]) * 1e6), std::llround(std::stod(argv[5]) * 1e6)};
    writer.Write({[](int percent) {
                    if (percent % 10 == 0) std::cerr << "saved " << percent << " %\n";
                  },
                  {}});
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
  return 0;
}
