// The clip audio dialog's model: its start from the clip, what OK stores, the files it refuses
// (said why, the dialog left open, the clip untouched), and the chooser with its remembered
// folder.
#include <gtest/gtest.h>

#include <fstream>

#include "ClipAudio.h"
#include "TemplateStore.h"
#include "clip_fakes.h"
#include "model_test_util.h"

namespace {

using clips::Caudio;

// The tests drive the clip audio dialog without any window: they prepare the fixture's clip, build
// a Caudio over it and the fake registrations, send it Type and Click, and then read the clip, the
// end code and the recorded boxes. The dialog writes to that same clip, so a second dialog in one
// test starts from whatever the clip holds by then. GoogleTest builds a new fixture for each test,
// which keeps clips, boxes and registrations apart. Audio files typed for acceptance must really
// exist, so they are created in the scratch folder.
class ClipAudio : public testing::Test {
  protected:
    ClipAudio() {
        clip.Clear();
        SetClipPath(clip.vid.path, &clip.vid.name_ofs, u"/m/clip.avi", 11);
    }
    // Writes a one-byte file, since the dialog refuses a path where nothing exists. The temporary
    // stream is closed at the end of its statement, so the file is complete before the path is
    // returned.
    std::u16string File(const std::string& name) {
        const std::string path = scratch.Path(name);
        std::ofstream(path) << "x";
        return Utf8ToUtf16(path);
    }
    // The class 0x77 is a marker: FakeClipFiles gives importer classes from 0x1000 up, so finding
    // 0x77 afterwards shows that the dialog did not write the class.
    void GiveAudio(const std::u16string& path, int nosync) {
        SetClipPath(clip.aud.path, &clip.aud.name_ofs, path.data(), path.size());
        clip.aud.guid.Data1 = 0x77;
        clip.nosync = nosync;
    }

    ScopedRegistryDir registry;
    ScratchDir scratch;
    clips_test::FakeClipFiles files;
    clips_test::RecordedBoxes boxes;
    SourceClip clip;
};

TEST_F(ClipAudio, StartsFromTheClip) {
    {
        Caudio dialog(clip, files);
        EXPECT_FALSE(dialog.Checked(clips::kUseAudioFile));
        for (int id : {clips::kAudioPath, clips::kAudioBrowse, clips::kSyncWithVideo})
            EXPECT_FALSE(dialog.Enabled(id)) << id;
        EXPECT_TRUE(dialog.Checked(clips::kSyncWithVideo));
        dialog.Click(clips::kUseAudioFile);
        EXPECT_TRUE(dialog.Enabled(clips::kAudioPath) && dialog.Enabled(clips::kAudioBrowse));
    }
    // Begin is not called on this dialog, so the checks below hold only if the constructor itself
    // reads the clip.
    GiveAudio(u"/m/own.wav", 1);
    Caudio dialog(clip, files);
    EXPECT_TRUE(dialog.Checked(clips::kUseAudioFile));
    EXPECT_EQ(dialog.Text(clips::kAudioPath), u"/m/own.wav");
    EXPECT_FALSE(dialog.Checked(clips::kSyncWithVideo));
    EXPECT_TRUE(dialog.Enabled(clips::kSyncWithVideo));
}

TEST_F(ClipAudio, OkStoresAFileThatHasAnImporter) {
    const std::u16string wav = File("voice.wav");
    const std::u16string aiff = File("music.aiff");  // not offered by the filter, registered
    struct Case {
        const char* name;
        std::u16string typed;
        bool sync;
        std::u16string stored;
    };
    const std::vector<Case> cases = {
        {"wave file, in sync", wav, true, wav},
        {"aiff, not in sync", aiff, false, aiff},
        {"relative name", u"voice.wav", true, wav},
    };
    // The relative name is looked up in the current folder, which belongs to the whole process.
    // The loop uses only EXPECT checks; an ASSERT there would return early and leave later tests
    // in the scratch folder.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(scratch.Path(""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clip.Clear();
        Caudio dialog(clip, files);
        dialog.Begin(nullptr);
        dialog.Click(clips::kUseAudioFile);
        dialog.Type(clips::kAudioPath, c.typed);
        // Sync starts checked on a cleared clip, so a single click turns it off and OK then stores
        // nosync as 1.
        if (!c.sync) dialog.Click(clips::kSyncWithVideo);
        dialog.Click(IDOK);
        EXPECT_EQ(dialog.EndCode(), IDOK);
        EXPECT_EQ(std::u16string(clip.aud.path), c.stored);
        EXPECT_EQ(std::u16string(clip.aud.path + clip.aud.name_ofs), clips::FileNamePart(c.stored));
        EXPECT_EQ(clip.nosync, c.sync ? 0 : 1);
        // The fake importer class is 0x1003 for wav and 0x1004 for aiff, never zero, so a zero
        // class would mean that OK stored none.
        EXPECT_NE(clip.aud.guid, GUID{});
    }
    std::filesystem::current_path(before);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ClipAudio, FilesThatCannotServeAreRefusedAndTheClipKeepsItsAudio) {
    // The folder carries an accepted extension, so only its not being a file can cause the
    // refusal.
    std::filesystem::create_directories(scratch.Path("folder.wav"));
    const std::vector<std::pair<const char*, std::u16string>> cases = {
        {"missing file", Utf8ToUtf16(scratch.Path("gone.wav"))},
        {"a folder", Utf8ToUtf16(scratch.Path("folder.wav"))},
        {"no importer for the extension", File("notes.xyz")},
        {"nothing typed", u""},
        {"path longer than a clip holds", u"/" + std::u16string(300, u'a') + u".wav"},
    };
    for (const auto& [name, typed] : cases) {
        SCOPED_TRACE(name);
        // With audio already on the clip the dialog starts with its box checked, so the path can
        // be typed without a click on kUseAudioFile first.
        GiveAudio(u"/m/previous.wav", 1);
        // The recorder outlives each dialog; without clearing, the count of one below would
        // include the boxes of earlier cases.
        boxes.shown.clear();
        Caudio dialog(clip, files);
        dialog.Begin(nullptr);
        dialog.Type(clips::kAudioPath, typed);
        dialog.Click(IDOK);
        EXPECT_FALSE(dialog.Ended());
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(std::u16string(clip.aud.path), u"/m/previous.wav");
        EXPECT_EQ(clip.aud.guid.Data1, 0x77u);
        EXPECT_EQ(clip.nosync, 1);
        dialog.Click(IDCANCEL);
        EXPECT_EQ(dialog.EndCode(), IDCANCEL);
    }
}

// Only the path and its name offset are emptied. The class stays behind, so a clip without its own
// audio is told by its empty path and not by a zero class.
TEST_F(ClipAudio, UncheckingRemovesTheOwnAudioAndKeepsTheRest) {
    GiveAudio(u"/m/previous.wav", 1);
    Caudio dialog(clip, files);
    dialog.Begin(nullptr);
    dialog.Click(clips::kUseAudioFile);
    dialog.Click(IDOK);
    EXPECT_EQ(dialog.EndCode(), IDOK);
    EXPECT_EQ(clip.aud.path[0], 0);
    EXPECT_EQ(clip.aud.name_ofs, 0);
    EXPECT_EQ(clip.nosync, 1);
    EXPECT_EQ(clip.aud.guid.Data1, 0x77u);
}

// Takes the place of the file chooser while it lives and puts the earlier port back on
// destruction. An empty answer returns an untouched result, which stands for a cancelled chooser.
class ChosenFile final : public nolui::FileDialogPort {
  public:
    ChosenFile() : before_(nolui::SetFileDialogPort(this)) {}
    ~ChosenFile() override { nolui::SetFileDialogPort(before_); }
    nolui::OpenFileResult OpenFile(const nolui::OpenFileRequest& request) override {
        requests.push_back(request);
        nolui::OpenFileResult r;
        if (answer.empty()) return r;
        r.chosen = true;
        r.path = answer;
        // The offset points just past the last slash: 3 for "/m/a.wav". Without a slash, npos + 1
        // wraps to 0, the start of the name.
        r.file_offset = answer.find_last_of(u'/') + 1;
        r.filter_index = 1;
        return r;
    }
    std::u16string answer;
    std::vector<nolui::OpenFileRequest> requests;

  private:
    nolui::FileDialogPort* before_;
};

TEST_F(ClipAudio, TheChooserStartsInTheRememberedFolderAndRemembersTheNewOne) {
    ChosenFile chooser;
    RegSetString(HKEY_CURRENT_USER, kLumoRegistryKey, clips::kAudioFolderValue, "/old/place/");
    Caudio dialog(clip, files);
    dialog.Begin(nullptr);
    dialog.Click(clips::kUseAudioFile);
    chooser.answer.clear();  // cancelled: nothing changes
    dialog.Click(clips::kAudioBrowse);
    ASSERT_EQ(chooser.requests.size(), 1u);
    // This refers into the vector, and the next browse appends to it and may move its elements, so
    // it must not be used after that click.
    const nolui::OpenFileRequest& asked = chooser.requests[0];
    EXPECT_EQ(asked.initial_folder, u"/old/place/");
    EXPECT_EQ(asked.default_extension, u"wav");
    EXPECT_TRUE(asked.file_must_exist);
    // An array, because the text has zeros inside: a string made from a bare pointer would end at
    // the first one. std::size also counts the literal's own terminator, which supplies the second
    // closing zero.
    static constexpr char16_t kFilter[] =
        u"Audio Files (*.wav,*.aif)\0*.wav;*.aif\0All Files\0*.*\0";
    EXPECT_EQ(asked.filter, std::u16string(kFilter, std::size(kFilter)));  // ends in two zeros
    EXPECT_EQ(dialog.Text(clips::kAudioPath), u"");

    const std::u16string wav = File("pick.wav");
    chooser.answer = wav;
    dialog.Click(clips::kAudioBrowse);
    EXPECT_EQ(dialog.Text(clips::kAudioPath), wav);
    // The folder is read back before OK is clicked: choosing a file is enough to remember its
    // folder.
    std::string folder;
    RegGetString(HKEY_CURRENT_USER, kLumoRegistryKey, clips::kAudioFolderValue, &folder);
    EXPECT_EQ(folder, scratch.Path(""));
    dialog.Click(IDOK);
    EXPECT_EQ(std::u16string(clip.aud.path), wav);
}

}  // namespace
