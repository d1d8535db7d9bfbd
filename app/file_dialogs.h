#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/gif_options_dialog.h"

class QWidget;

namespace corvalen::app {

// The main window's file dialogs; each answers the chosen path, or nothing
// when the user cancels.
class FileDialogs {
public:
  virtual ~FileDialogs() = default;
  // "Video File|*.avi", for a file to open, also showing the MP4 and
  // Matroska files the save writes.
  virtual std::optional<std::string> OpenDialog1(QWidget* owner) = 0;
  // The types "AVI video (*.avi)" (the default), "MP4 video (*.mp4)",
  // "Matroska video (*.mkv)", "WebM video (*.webm)" and "GIF animation
  // (*.gif)"; a name without an extension gets the chosen type's. Does not ask before overwriting: the caller refuses
  // existing names itself. Opens in `folder`.
  virtual std::optional<std::string> SaveDialog2(QWidget* owner, const std::string& folder) = 0;
  // An existing folder; links are shown as they are, not followed.
  virtual std::optional<std::string> FolderDialog(QWidget* owner) = 0;
  // A GIF's frame rate and width, starting from `current`, with the size
  // `estimate` gives for them; nothing when the user cancels.
  virtual std::optional<settings::GifChoices> GifDialog(QWidget* owner, const settings::GifChoices& current,
                                                        GifEstimate estimate) = 0;
};

class QtFileDialogs : public FileDialogs {
public:
  std::optional<std::string> OpenDialog1(QWidget* owner) override;
  std::optional<std::string> SaveDialog2(QWidget* owner, const std::string& folder) override;
  std::optional<std::string> FolderDialog(QWidget* owner) override;
  std::optional<settings::GifChoices> GifDialog(QWidget* owner, const settings::GifChoices& current,
                                                GifEstimate estimate) override;
};

// Dialogs that answer from a script (nothing once it runs out) and count how
// often they were opened.
class ScriptedFileDialogs : public FileDialogs {
public:
  std::optional<std::string> OpenDialog1(QWidget*) override { return next(open_answers, open_count); }
  std::optional<std::string> SaveDialog2(QWidget*, const std::string& folder) override {
    save_folders.push_back(folder);
    return next(save_answers, save_count);
  }
  std::optional<std::string> FolderDialog(QWidget*) override { return next(folder_answers, folder_count); }
  // Without a scripted answer the choices are taken as they are offered.
  std::optional<settings::GifChoices> GifDialog(QWidget*, const settings::GifChoices& current,
                                                GifEstimate estimate) override {
    ++gif_count;
    gif_offered.push_back(current);
    if (estimate) gif_estimates.push_back(estimate(current));
    if (gif_answers.empty()) return current;
    auto answer = gif_answers.front();
    gif_answers.pop_front();
    return answer;
  }

  std::deque<std::optional<std::string>> open_answers;
  std::deque<std::optional<std::string>> save_answers;
  std::deque<std::optional<std::string>> folder_answers;
  std::deque<std::optional<settings::GifChoices>> gif_answers;
  std::vector<settings::GifChoices> gif_offered;
  std::vector<std::uint64_t> gif_estimates;  //< the estimate for each offer
  int gif_count = 0;
  std::vector<std::string> save_folders;  //< where each save dialog opened
  int open_count = 0;
  int save_count = 0;
  int folder_count = 0;

private:
  static std::optional<std::string> next(std::deque<std::optional<std::string>>& answers, int& count) {
    ++count;
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

}  // namespace corvalen::app
