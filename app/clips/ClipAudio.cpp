// ClipAudio.cpp - the rules of the clip audio dialog.
#include "ClipAudio.h"

#include "ListNames.h"
#include "TemplateStore.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace clips {

// Edits one clip's audio source through a check box, a path field and a file chooser, and writes
// to the clip only from Accept. The constructor fills the controls from the clip, where an empty
// audio path means that the video file's own audio is used. A typed path is marked as modified and
// turned into its full form when the field loses the focus, when the chooser opens, or at OK.
// Accept then runs its checks in order and either stores path, sync flag and importer together or
// shows the reason and stays open.
Caudio::Caudio(SourceClip& clip, ClipFiles& files)
    : DialogModel(u"Audio"), clip_(clip), files_(files) {
    const bool own = clip.aud.path[0] != 0;
    Add(kUseAudioFile, nolui::ControlKind::kCheckBox, u"Use external audio file").checked = own;
    // The limit leaves room for the terminating zero of the clip's fixed-size path.
    Add(kAudioPath, nolui::ControlKind::kEditText, own ? std::u16string(clip.aud.path) : u"")
        .limit = kClipPathChars - 1;
    Add(kAudioBrowse, nolui::ControlKind::kPushButton, u"...");
    // The record stores the opposite of the box: nosync 0 shows as checked, and Accept turns it
    // back.
    Add(kSyncWithVideo, nolui::ControlKind::kCheckBox, u"Sync with video").checked =
        clip.nosync == 0;
    Add(IDOK, nolui::ControlKind::kPushButton, u"OK");
    Add(IDCANCEL, nolui::ControlKind::kPushButton, u"Cancel");
    EnableFileControls();
}

// Runs at construction and after each click on the check box, so the three controls follow it.
// Their contents stay, and unchecking and checking again loses nothing.
void Caudio::EnableFileControls() {
    const bool on = Checked(kUseAudioFile);
    for (int id : {kAudioPath, kAudioBrowse, kSyncWithVideo}) Enable(id, on);
}

void Caudio::ShowFullPath() {
    path_modified_ = false;
    const std::u16string& text = Text(kAudioPath);
    if (!text.empty()) SetText(kAudioPath, FullPathOf(text));
}

void Caudio::OnChange(int id) {
    if (id == kAudioPath) path_modified_ = true;
}

// Without the flag, merely passing through the field would resolve the path again.
void Caudio::OnFocusLost(int id) {
    if (id == kAudioPath && path_modified_) ShowFullPath();
}

void Caudio::Browse() {
    ShowFullPath();
    std::string folder;
    RegGetString(HKEY_CURRENT_USER, kLumoRegistryKey, kAudioFolderValue, &folder);
    nolui::OpenFileRequest request;
    request.owner = Window();
    static constexpr char16_t kFilter[] =
        u"Audio Files (*.wav,*.aif)\0*.wav;*.aif\0All Files\0*.*\0";
    // The filter has zeros inside it, so it is assigned with its full array length. A plain
    // assignment from the pointer would stop at the first zero and keep only the first label.
    request.filter.assign(kFilter, sizeof kFilter / sizeof kFilter[0]);
    request.filter_index = 1;
    request.initial_folder = Utf8ToUtf16(folder);
    request.file_name = Text(kAudioPath);
    request.default_extension = u"wav";
    request.max_chars = kClipPathChars;
    const nolui::OpenFileResult result = nolui::FileDialogs().OpenFile(request);
    // After a cancelled chooser the field keeps its earlier path, now in full form.
    if (!result.chosen) return;
    SetText(kAudioPath, result.path);
    path_modified_ = false;
    // For "/a/b/x.wav" with a file offset of 5 the remembered folder is "/a/b/".
    const std::string chosen_folder = Utf16ToUtf8(result.path.substr(0, result.file_offset));
    if (chosen_folder != folder && chosen_folder.size() < static_cast<size_t>(kClipPathChars))
        RegSetString(HKEY_CURRENT_USER, kLumoRegistryKey, kAudioFolderValue, chosen_folder);
}

void Caudio::Accept() {
    if (!Checked(kUseAudioFile)) {
        // A zero first character is enough to empty the path, which is the state the constructor
        // reads as no external file.
        clip_.aud.path[0] = 0;
        clip_.aud.name_ofs = 0;
        EndDialog(IDOK);
        return;
    }
    ShowFullPath();
    const std::u16string path = Text(kAudioPath);
    // A file that cannot serve is refused with its reason; the clip keeps what it had.
    std::u16string refused;
    // Held in a local so that a failed lookup leaves the clip's own importer identifier alone.
    CLSID importer{};
    if (path.empty())
        refused = u"Choose an audio file, or clear \"Use external audio file\".";
    else if (const std::u16string why = NameLineRefusal(path); !why.empty())
        refused = u"The audio file is not taken: " + why + u":\n" + VisibleName(path);
    else if (path.size() >= static_cast<size_t>(kClipPathChars))
        refused = u"The path is longer than 259 characters:\n" + path;
    else if (const std::string gone = nol::GoneFolderRefusal(Utf16ToUtf8(path)); !gone.empty())
        refused = Utf8ToUtf16(gone);
    else if (KindOfPath(path) != PathKind::kFile)
        refused = u"No such file:\n" + path;
    else if (FAILED(files_.ImporterClass(path, &importer)))
        refused = u"No importer is registered for the extension of\n" + path;
    // The focus returns to the path so that it can be corrected at once; the dialog has not ended
    // and the clip is unchanged.
    if (!refused.empty()) {
        nolui::MessageBox(Window(), refused, Caption(), MB_OK | MB_ICONWARNING);
        SetFocus(kAudioPath);
        return;
    }
    SetClipPath(clip_.aud.path, &clip_.aud.name_ofs, path.data(), path.size());
    clip_.nosync = Checked(kSyncWithVideo) ? 0 : 1;
    clip_.aud.guid = importer;
    EndDialog(IDOK);
}

void Caudio::OnCommand(int id) {
    switch (id) {
        case kUseAudioFile:
            EnableFileControls();
            return;
        case kAudioBrowse:
            Browse();
            return;
        case IDOK:
            Accept();
            return;
    }
    DialogModel::OnCommand(id);
}

}  // namespace clips
