// source_pair.h - one importer made of two: the video of one source and the audio of another, as
// the application's source list pairs a clip with a separate audio file. The server opens it with
// the video source's path; the audio importer opens its own file.
#pragma once

#include <string>

#include "NolServer.h"
#include "platform/comobj.h"

namespace nolbench {

// Video calls go to one importer and audio calls to the other, with the inner result returned
// unchanged; only opening, closing, file information and the tracer and profiler settings involve
// both.
class SourcePair final : public ComObject<SourcePair, INolImp> {
  public:
    // Both pointers must be non-null, since every forwarding method uses them without a check.
    SourcePair(ComPtr<INolImp> video, ComPtr<INolImp> audio, std::string audio_path);
    void* GetInterface(REFIID riid) {
        return riid == IID_INolImp ? static_cast<INolImp*>(this) : nullptr;
    }

    // The path goes to the video importer alone. If the audio file then fails to open, the video
    // importer is closed again, so a failed call leaves neither half open.
    HRESULT STDMETHODCALLTYPE Open(BSTR path) override;
    // Closes both halves, but reports only the video importer's result; a failure from the audio
    // one is dropped.
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE SetTracer(INolTrace* p) override;
    HRESULT STDMETHODCALLTYPE SetProfiler(INolProfile* p) override;
    // Audio is asked only when painfo is non-null and the video query succeeded, so a video
    // failure is returned before the audio file is consulted.
    HRESULT STDMETHODCALLTYPE GetFileInfo(BSTR path, VideoInfo* pvinfo, AudioInfo* painfo) override;
    HRESULT STDMETHODCALLTYPE OpenVideo() override { return video_->OpenVideo(); }
    HRESULT STDMETHODCALLTYPE CloseVideo() override { return video_->CloseVideo(); }
    HRESULT STDMETHODCALLTYPE GetVideoInfo(VideoInfo* v) override {
        return video_->GetVideoInfo(v);
    }
    HRESULT STDMETHODCALLTYPE GetFrame(unsigned char* pbuf, LONG* key) override {
        return video_->GetFrame(pbuf, key);
    }
    HRESULT STDMETHODCALLTYPE RewindVideo() override { return video_->RewindVideo(); }
    // The audio importer is not told of the move; a caller that wants both streams repositioned
    // must also call SeekAudio.
    HRESULT STDMETHODCALLTYPE SeekVideo(LONG index, unsigned char* pbuf) override {
        return video_->SeekVideo(index, pbuf);
    }
    HRESULT STDMETHODCALLTYPE SetFrameRate(int idx) override { return video_->SetFrameRate(idx); }
    HRESULT STDMETHODCALLTYPE SetPixelFormat(PixelFormat f) override {
        return video_->SetPixelFormat(f);
    }
    HRESULT STDMETHODCALLTYPE OpenAudio() override { return audio_->OpenAudio(); }
    HRESULT STDMETHODCALLTYPE CloseAudio() override { return audio_->CloseAudio(); }
    HRESULT STDMETHODCALLTYPE GetAudioInfo(AudioInfo* a) override {
        return audio_->GetAudioInfo(a);
    }
    HRESULT STDMETHODCALLTYPE SetAudioFormat(LONG sfreq, LONG channels, LONG interleave) override {
        return audio_->SetAudioFormat(sfreq, channels, interleave);
    }
    HRESULT STDMETHODCALLTYPE GetAudio1(LONG count, short* buf) override {
        return audio_->GetAudio1(count, buf);
    }
    HRESULT STDMETHODCALLTYPE GetAudio2(LONG count, short* left, short* right) override {
        return audio_->GetAudio2(count, left, right);
    }
    HRESULT STDMETHODCALLTYPE GetAudio2i(LONG count, short* buf) override {
        return audio_->GetAudio2i(count, buf);
    }
    HRESULT STDMETHODCALLTYPE RewindAudio() override { return audio_->RewindAudio(); }
    HRESULT STDMETHODCALLTYPE SeekAudio(LONG index) override { return audio_->SeekAudio(index); }

  private:
    ComPtr<INolImp> video_, audio_;
    // Kept as a member because both Open and GetFileInfo pass it in place of the caller's path.
    Bstr audio_path_;
};

}  // namespace nolbench
