#pragma once

#include <string>
#include <vector>

#include "timeline/frame_rate.h"

namespace corvalen::settings {

// What the option panels read and write of the screen recorder: its
// compressor catalogue and its recording properties.
class CamOptions {
public:
  virtual ~CamOptions() = default;

  virtual void EnumCompressors() = 0;
  virtual int CompressorCount() const = 0;
  // The catalogue entry's description, as the compressor lists show it.
  virtual std::string CompressorDescription(int index) const = 0;

  virtual int SelectedCompressor() const = 0;
  virtual void SetSelectedCompressor(int value) = 0;
  virtual int compressionQuality() const = 0;  // 0..10000
  virtual void SetcompressionQuality(int value) = 0;
  virtual int KeyFramesEvery() const = 0;
  virtual void SetKeyFramesEvery(int value) = 0;
  virtual int msPFRecord() const = 0;  // at least 1
  virtual void SetmsPFRecord(int value) = 0;
  virtual int FPSPlayback() const = 0;
  virtual void SetFPSPlayback(int value) = 0;
  // The exact rate recordings are made at (see TScreenCam::recording_rate).
  virtual capture::FrameRate RecordRate() const = 0;
  virtual void SetRecordRate(capture::FrameRate value) = 0;
  virtual bool recordCursor() const = 0;
  virtual void SetrecordCursor(bool value) = 0;
  virtual bool realCursor() const = 0;  // the cursor's own shape in place of the arrow
  virtual void SetrealCursor(bool value) = 0;
};

// The properties as plain values, with the recorder's defaults and a fixed
// catalogue.
class PlainCamOptions : public CamOptions {
public:
  explicit PlainCamOptions(std::vector<std::string> installed = {}) : installed_(std::move(installed)) {}

  void EnumCompressors() override { catalogue_ = installed_; }
  int CompressorCount() const override { return static_cast<int>(catalogue_.size()); }
  std::string CompressorDescription(int index) const override { return catalogue_.at(static_cast<size_t>(index)); }

  int SelectedCompressor() const override { return selected_; }
  void SetSelectedCompressor(int value) override { selected_ = value; }
  int compressionQuality() const override { return quality_; }
  void SetcompressionQuality(int value) override { quality_ = value; }
  int KeyFramesEvery() const override { return key_frames_; }
  void SetKeyFramesEvery(int value) override { key_frames_ = value; }
  int msPFRecord() const override { return ms_per_frame_; }
  void SetmsPFRecord(int value) override { ms_per_frame_ = value; }
  int FPSPlayback() const override { return fps_playback_; }
  void SetFPSPlayback(int value) override { fps_playback_ = value; }
  capture::FrameRate RecordRate() const override {
    return record_rate_.valid() ? record_rate_ : capture::FrameRate::from_period_ms(ms_per_frame_);
  }
  void SetRecordRate(capture::FrameRate value) override { record_rate_ = value; }
  bool recordCursor() const override { return record_cursor_; }
  void SetrecordCursor(bool value) override { record_cursor_ = value; }
  bool realCursor() const override { return real_cursor_; }
  void SetrealCursor(bool value) override { real_cursor_ = value; }

private:
  std::vector<std::string> installed_;
  std::vector<std::string> catalogue_;
  int selected_ = -1;
  int quality_ = 6550;
  int key_frames_ = 5;
  int ms_per_frame_ = 100;
  int fps_playback_ = 10;
  capture::FrameRate record_rate_;
  bool record_cursor_ = true;
  bool real_cursor_ = false;
};

}  // namespace corvalen::settings
