// ClipAudio.h - the "Audio" dialog (128) as a model: gives one clip its own audio file instead of
// the audio of its video file, and says whether that audio follows the clip's in and out points.
// It edits the clip record it is given (the edit list's private copy) only when OK accepts the
// choice; a file that cannot serve is refused with its reason and the dialog stays open.
#pragma once

#include "ClipFiles.h"
#include "platform/ui/dialog.h"

namespace clips {

inline constexpr int kAudioPath = 1518;
inline constexpr int kAudioBrowse = 1519;
inline constexpr int kUseAudioFile = 1520;
inline constexpr int kSyncWithVideo = 1521;

// The remembered folder of the audio chooser (HKCU product key, value "AudioInDir").
inline constexpr const char* kAudioFolderValue = "AudioInDir";

class Caudio final : public nolui::DialogModel {
  public:
    Caudio(SourceClip& clip, ClipFiles& files);

  protected:
    void OnCommand(int id) override;
    void OnChange(int id) override;
    void OnFocusLost(int id) override;

  private:
    void EnableFileControls();
    void ShowFullPath();
    void Browse();
    void Accept();

    SourceClip& clip_;
    ClipFiles& files_;
    bool path_modified_ = false;
};

}  // namespace clips
