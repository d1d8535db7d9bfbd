/*
 * Presents one TScreenCam through the settings::CamOptions interface. Each getter and setter
 * forwards to the cam member of the same name. Only a reference is held, so the cam must outlive
 * this object, and values pass through unchecked. The frame rate is read through recording_rate()
 * but written straight to the RecordRate field.
 */
#pragma once

#include "capture/screen_cam.h"
#include "capture/video/video_services.h"
#include "settings/cam_options.h"

namespace corvalen::app {

// The option panels' view of the one TScreenCam.
class ScreenCamOptions : public settings::CamOptions {
public:
  explicit ScreenCamOptions(capture::TScreenCam& cam) : cam_(cam) {}

  void EnumCompressors() override { cam_.EnumCompressors(); }
  // The count comes from the cam's CompressorCount field, not from the size of Compressors.
  int CompressorCount() const override { return cam_.CompressorCount; }
  std::string CompressorDescription(int index) const override {
    // at() throws std::out_of_range for an index past the list; a negative index becomes a huge
    // size_t and throws too.
    return cam_.Compressors.at(static_cast<std::size_t>(index)).szDescription;
  }
  int SelectedCompressor() const override { return cam_.SelectedCompressor; }
  void SetSelectedCompressor(int value) override { cam_.SelectedCompressor = value; }
  int compressionQuality() const override { return cam_.compressionQuality; }
  void SetcompressionQuality(int value) override { cam_.compressionQuality = value; }
  int KeyFramesEvery() const override { return cam_.KeyFramesEvery; }
  void SetKeyFramesEvery(int value) override { cam_.KeyFramesEvery = value; }
  int msPFRecord() const override { return cam_.msPFRecord; }
  void SetmsPFRecord(int value) override { cam_.msPFRecord = value; }
  int FPSPlayback() const override { return cam_.FPSPlayback; }
  void SetFPSPlayback(int value) override { cam_.FPSPlayback = value; }
  capture::FrameRate RecordRate() const override { return cam_.recording_rate(); }
  void SetRecordRate(capture::FrameRate value) override { cam_.RecordRate = value; }
  bool recordCursor() const override { return cam_.recordCursor; }
  void SetrecordCursor(bool value) override { cam_.recordCursor = value; }
  bool realCursor() const override { return cam_.realCursor; }
  void SetrealCursor(bool value) override { cam_.realCursor = value; }

private:
  capture::TScreenCam& cam_;
};

}  // namespace corvalen::app
