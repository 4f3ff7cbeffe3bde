// Stand-ins for the clip dialogs' tests: registrations by extension, a host that records what
// the edit list asks of it, message boxes recorded and answered.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ClipFiles.h"
#include "EditList.h"
#include "platform/text.h"
#include "platform/ui/ports.h"

namespace clips_test {

// What a fake importer says of a file, by the file's extension.
struct FakeFormat {
    // The table in FakeClipFiles fills these fields by position, so their order must not change
    // without it.
    bool importer = true;
    bool player = false;
    // Returned by FileInfo as it is; a failure code leaves the caller's video and audio untouched.
    HRESULT info = S_OK;
    Frac32u frate{30000, 1001};
    uint64_t frames = 1000;
    LONG audio_rate = 48000;
};

class FakeClipFiles final : public clips::ClipFiles {
  public:
    // Keys are extensions without the dot, matched by exact case. wav and aiff have an importer
    // but a zero frame rate, so they serve as audio while the edit list refuses them as clips.
    std::map<std::u16string, FakeFormat> formats = {
        {u"avi", {true, true}},
        {u"mp4", {true, true}},
        {u"mpg", {true, false}},
        {u"wav", {true, false, S_OK, {0, 0}, 0}},
        {u"bad", {true, false, E_FAIL}},
        {u"still", {true, false, S_OK, {0, 1}, 1}},
        {u"aiff", {true, false, S_OK, {0, 0}, 0}},
    };
    // Each path given to FileInfo, recorded before any check, so a path absent here was never
    // opened.
    std::vector<std::u16string> opened;

    HRESULT ImporterClass(const std::u16string& path, CLSID* clsid) override {
        const FakeFormat* f = Find(path);
        *clsid = GUID{};
        if (!f || !f->importer) return REGDB_E_CLASSNOTREG;
        // Built from the extension's length only: avi and mp4 both give 0x1003, so the class
        // cannot tell importers apart.
        clsid->Data1 = 0x1000 + Extension(path).size();
        return S_OK;
    }
    HRESULT PlayerClass(const std::u16string& path, CLSID* clsid) override {
        const FakeFormat* f = Find(path);
        *clsid = GUID{};
        if (!f || !f->player) return REGDB_E_CLASSNOTREG;
        clsid->Data1 = 0x2000;
        return S_OK;
    }
    // The class is ignored; the answer depends on the extension alone.
    HRESULT FileInfo(const CLSID&, const std::u16string& path, VideoInfo* video,
                     AudioInfo* audio) override {
        opened.push_back(path);
        const FakeFormat* f = Find(path);
        if (!f) return E_UNEXPECTED;
        if (FAILED(f->info)) return f->info;
        *video = VideoInfo{};
        video->frate = f->frate;
        // Seconds as a fraction: 1000 frames at 30000/1001 give 1001000/30000, about 33.37 s. A
        // zero rate gives a zero denominator.
        video->duration = {f->frames * f->frate.den, f->frate.num};
        video->width = 720;
        video->height = 480;
        *audio = AudioInfo{f->audio_rate, 2, 0};
        return S_OK;
    }

    // Cuts the folder off first, so the dot in "/media/v1.0/evening" is not taken for an
    // extension; the result there is empty, which matches no format.
    static std::u16string Extension(const std::u16string& path) {
        const std::u16string name = clips::FileNamePart(path);
        const size_t dot = name.rfind(u'.');
        return dot == std::u16string::npos ? std::u16string() : name.substr(dot + 1);
    }

  private:
    const FakeFormat* Find(const std::u16string& path) const {
        auto it = formats.find(Extension(path));
        return it == formats.end() ? nullptr : &it->second;
    }
};

// Trimming moves the in point to `trim_in` ticks; the audio dialog names `audio_file`.
class FakeHost final : public clips::EditListHost {
  public:
    // Left empty, it stands for a cancelled chooser.
    std::u16string chosen;
    // One second at 120,000 ticks; at 4004 ticks a frame that is 29.97 frames, which the list
    // shows as 30.
    uint64_t trim_in = 120000;
    std::u16string audio_file = u"/music/voice.wav";
    bool audio_ok = true;
    std::vector<std::u16string> trimmed;

    std::u16string ChooseVideoFile(HWND) override { return chosen; }
    void TrimClip(HWND, SourceClip& clip) override {
        trimmed.push_back(clips::FileNamePart(clip.vid.path));
        clip.vid.in_p = trim_in;
    }
    // With audio_ok false it returns before touching the clip, as a cancelled dialog would.
    bool EditClipAudio(HWND, SourceClip& clip) override {
        if (!audio_ok) return false;
        SetClipPath(clip.aud.path, &clip.aud.name_ofs, audio_file.data(), audio_file.size());
        return true;
    }
};

// Records every box and answers with its default; installed while it lives.
class RecordedBoxes final : public nolui::BoxPort {
  public:
    RecordedBoxes() : before_(nolui::SetBoxPort(this)) {}
    ~RecordedBoxes() override { nolui::SetBoxPort(before_); }
    int Show(const nolui::BoxRequest& request) override {
        shown.push_back(request);
        // Zero means no answer was set, so the request's default is used.
        return answer ? answer : nolui::AnswerWithoutPerson(request);
    }
    std::vector<nolui::BoxRequest> shown;
    int answer = 0;

  private:
    // Not owned. Recorders must be destroyed in the reverse order of their creation, or an
    // outdated port is put back.
    nolui::BoxPort* before_;
};

}  // namespace clips_test
