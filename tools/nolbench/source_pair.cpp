// One importer made of a video importer and an audio importer.
#include "source_pair.h"

namespace nolbench {

SourcePair::SourcePair(ComPtr<INolImp> video, ComPtr<INolImp> audio, std::string audio_path)
    : video_(std::move(video)), audio_(std::move(audio)), audio_path_(audio_path) {}

HRESULT SourcePair::Open(BSTR path) {
    HRESULT hr = video_->Open(path);
    if (FAILED(hr)) return hr;
    hr = audio_->Open(audio_path_.get());
    if (FAILED(hr)) video_->Close();
    return hr;
}

HRESULT SourcePair::Close() {
    audio_->Close();
    return video_->Close();
}

HRESULT SourcePair::SetTracer(INolTrace* p) {
    audio_->SetTracer(p);
    return video_->SetTracer(p);
}

HRESULT SourcePair::SetProfiler(INolProfile* p) {
    audio_->SetProfiler(p);
    return video_->SetProfiler(p);
}

HRESULT SourcePair::GetFileInfo(BSTR path, VideoInfo* pvinfo, AudioInfo* painfo) {
    // Each importer fills both records: the other one's share goes to scratch records.
    VideoInfo video_scratch{};
    AudioInfo audio_scratch{};
    HRESULT hr = video_->GetFileInfo(path, pvinfo ? pvinfo : &video_scratch, &audio_scratch);
    if (FAILED(hr) || !painfo) return hr;
    return audio_->GetFileInfo(audio_path_.get(), &video_scratch, painfo);
}

}  // namespace nolbench
