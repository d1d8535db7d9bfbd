// Combines a video-only AVI file and a WAV file with TAviWriter, as a save
// does; for timing against other tools. Prints the save's progress as it
// comes, every tenth.
#include <exception>
#include <iostream>

#include "assembly/avi_writer.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: " << argv[0]
              << " VIDEO.avi SOUND.wav OUTPUT.avi|OUTPUT.mp4|OUTPUT.mkv|OUTPUT.webm|OUTPUT.gif\n";
    return 2;
  }
  try {
    corvalen::TAviWriter writer;
    writer.SetVideoFileName(argv[1]);
    writer.SetWavFileName(argv[2]);
    writer.FileName = argv[3];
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
