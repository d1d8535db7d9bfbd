#include "capture/screen_cam.h"

namespace corvalen::capture {

int TScreenCam::RecordAVI(capture::TrackerControl&, const std::filesystem::path&) {
  return 1;
}

}  // namespace corvalen::capture
