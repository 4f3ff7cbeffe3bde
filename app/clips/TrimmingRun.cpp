// TrimmingRun.cpp - trimming one clip over its importer's preview.
#include "TrimmingRun.h"

#include <cstdio>
#include <mutex>

#include "TrimmingDialog.h"
#include "platform/com.h"
#include "platform/ui/modal.h"

namespace clips {

namespace {
// Guards the function-local maker below, so code must hold this lock before calling Maker().
std::mutex maker_lock;
PreviewWindowsMaker& Maker() {
    static PreviewWindowsMaker maker;
    return maker;
}

// Widening char by char works because the text is plain ASCII, and snprintf cuts anything beyond
// the buffer. With hr 0x80004005 the result reads "INolImp::Open failed: 0x80004005".
std::u16string HrText(const char* what, HRESULT hr) {
    char text[96];
    std::snprintf(text, sizeof text, "%s: 0x%X", what, static_cast<unsigned>(hr));
    std::u16string out;
    for (const char* p = text; *p; ++p) out.push_back(char16_t(*p));
    return out;
}
}  // namespace

void SetPreviewWindowsMaker(PreviewWindowsMaker maker) {
    std::lock_guard<std::mutex> g(maker_lock);
    Maker() = std::move(maker);
}

// The installed maker runs while the lock is held. As the mutex is not recursive, a maker must not
// call this function or SetPreviewWindowsMaker.
std::unique_ptr<PreviewWindows> MakePreviewWindows() {
    std::lock_guard<std::mutex> g(maker_lock);
    if (Maker()) return Maker()();
    return std::make_unique<HeadlessPreviewWindows>();
}

HRESULT RunTrimming(HWND owner, JobItem& item, SourceClip& clip, bool movie_play,
                    const std::function<void(const std::u16string&)>& warn) {
    if (movie_play) {
        // Declared before the viewer so that it is destroyed after it: the viewer's destructor
        // calls Close, which may still hand a surface back to these windows.
        auto windows = MakePreviewWindows();
        CViewer1 viewer(*windows);
        // The preview is titled with the clip's file name in both modes.
        if (SUCCEEDED(viewer.OpenPlayer(clip.vid, clip.vid.path + clip.vid.name_ofs))) {
            const int answer = RunTrimmingDialog(owner, item, clip, viewer);
            viewer.Close();
            return answer;
        }
    }
    // Also reached when the player could not be opened; that failure is not passed to `warn`.
    ComPtr<INolImp> importer;
    HRESULT hr = CoCreateInstance(clip.vid.guid, nullptr, CLSCTX_ALL, IID_INolImp,
                                  reinterpret_cast<void**>(importer.put()));
    if (FAILED(hr)) {
        warn(HrText("CoCreateInstance failed", hr));
        return hr;
    }
    BSTR path = SysAllocString(reinterpret_cast<const OLECHAR*>(clip.vid.path));
    hr = importer->Open(path);
    SysFreeString(path);
    if (FAILED(hr)) {
        warn(HrText("INolImp::Open failed", hr));
        return hr;
    }
    // From here RunTrimmingOver closes the importer whether or not the preview opens; the ComPtr
    // only drops the reference.
    return RunTrimmingOver(owner, item, clip, importer.get(), warn);
}

HRESULT RunTrimmingOver(HWND owner, JobItem& item, SourceClip& clip, INolImp* importer,
                        const std::function<void(const std::u16string&)>& warn) {
    auto windows = MakePreviewWindows();
    CViewer1 viewer(*windows);
    const HRESULT hr =
        viewer.OpenImporter(importer, item.ve_frate_idx, clip.vid.path + clip.vid.name_ofs);
    if (FAILED(hr)) {
        warn(HrText("m_vwr.Open failed", hr));
        importer->Close();
        return hr;
    }
    const int answer = RunTrimmingDialog(owner, item, clip, viewer);
    viewer.Close();
    importer->Close();
    return answer;
}

int RunTrimmingDialog(HWND owner, JobItem& item, SourceClip& clip, CViewer1& viewer) {
    ViewerTrimPreview preview(viewer);
    // Both handlers below capture this local dialog by reference, so they must be cleared before
    // it goes out of scope.
    TrimmingDialog dialog(item, clip, preview);
    // The importer reports the frame it shows; a player reports its positions.
    if (viewer.Player())
        viewer.SetShownHandler([&dialog](const FrameInfo& pos) { dialog.CurrentPos(pos); });
    else
        viewer.SetShownHandler([&dialog](const FrameInfo& shown) { dialog.Shown(shown); });
    const int answer = nolui::RunModal(dialog, owner);
    // Reports still queued look up the handler when they run, so clearing it here keeps them from
    // reaching the destroyed dialog even though the preview stays open.
    viewer.SetShownHandler(nullptr);
    // Any modal result other than IDOK counts as a cancel. Both values are positive (1 and 2), so
    // RunTrimming's callers can tell them from a failing HRESULT.
    return answer == IDOK ? IDOK : IDCANCEL;
}

}  // namespace clips
