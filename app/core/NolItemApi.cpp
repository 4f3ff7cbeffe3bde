// The job item functions of the C API.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "EncodeList.h"
#include "ListNames.h"
#include "JobItem.h"
#include "NolApp.h"
#include "EncodeDialog.h"
#include "NolDialogs.h"
#include "NolItems.h"
#include "NolPlugins.h"
#include "NolSrcList.h"
#include "NolTrace2.h"
#include "NolUtilities.h"
#include "RunFiles.h"
#include "TemplateStore.h"
#include "WindowSave.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace lumo {
namespace {

// The Layer II bit rates of ae_mpg_brate_idx 0 to 9 (kbit/s).
constexpr int kAudioRates[10] = {64, 96, 112, 128, 160, 192, 224, 256, 320, 384};

std::u16string Text(const char16_t* s) { return std::u16string(s ? s : u""); }

// A bounded formatted print into a UTF-16 buffer: truncated, always terminated.
template <class... Args>
void PrintTo(char16_t* buf, size_t size, const char* format, Args... args) {
    if (!buf || size == 0) return;
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    u16copy(buf, size, Utf8ToUtf16(text));
}

// kbit/s of a rate index (400 bit/s units), in 64 bits: any 32-bit index fits.
long long Kbps(int32_t index) { return (int64_t(index) * 400 + 200) / 1000; }

// The name with the text after the last '.' of its file name replaced by `ext` (a '.' in a
// folder name is kept); never cut.
std::u16string WithExtension(const std::u16string& base, const char16_t* ext) {
    const size_t slash = base.rfind(u'/');
    const size_t dot = base.rfind(u'.');
    const bool has_dot =
        dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash);
    std::u16string out = has_dot ? base.substr(0, dot + 1) : base + u".";
    out += Text(ext);
    return out;
}

// A path that does not fit its field is refused with its length, never cut.
template <size_t N>
bool PutPath(char16_t (&field)[N], const std::u16string& path, std::string* error) {
    if (path.size() >= N) {
        if (error && error->empty())
            *error = "The path <" + Utf16ToUtf8(path) + "> is " + std::to_string(path.size()) +
                     " characters long; at most " + std::to_string(N - 1) + " can be held.";
        return false;
    }
    u16copy(field, N, path);
    return true;
}

bool IsFolder(const std::u16string& path) {
    const DWORD a = GetFileAttributes(Utf16ToUtf8(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The current folder with its trailing "/"; empty when it is gone.
std::u16string CurrentFolder() {
    std::u16string folder = Utf8ToUtf16(CurrentFolderPath());
    if (!folder.empty() && folder.back() != u'/') folder.push_back(u'/');
    return folder;
}

constexpr const char* kCurrentFolderGone =
    "its outputs go to the current folder, which no longer exists.";

size_t FileNameStart(const std::u16string& path) {
    const size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? 0 : slash + 1;
}

// What an importer says while a file is read for a new item: its first error is kept as the
// reason the file gives no item (said by whoever added the file, with the file's name); its
// warnings and trace lines go on to the application's log.
class ReadingTracer final : public ComObject<ReadingTracer, INolTrace> {
  public:
    void* GetInterface(REFIID riid) {
        return riid == IID_INolTrace ? static_cast<INolTrace*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE OpenFile(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CloseFile() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Error(BSTR text) override {
        std::lock_guard<std::mutex> g(lock_);
        if (first_error_.empty()) first_error_ = Utf16ToUtf8(View(text));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Warning(BSTR text) override { return Trace(1, text); }
    HRESULT STDMETHODCALLTYPE Trace(int level, BSTR text) override {
        return nol.log ? nol.log->Trace(level, text) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTraceLevel(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTraceLevel(LONG* level) override {
        if (!level) return E_POINTER;
        *level = 1;
        return nol.log ? nol.log->GetTraceLevel(level) : S_OK;
    }
    std::string FirstError() {
        std::lock_guard<std::mutex> g(lock_);
        return first_error_;
    }

  private:
    static std::u16string_view View(BSTR s) {
        return std::u16string_view(s ? s : u"", SysStringLen(s));
    }
    std::mutex lock_;
    std::string first_error_;
};

// Steps 1 to 5 of an item from a source file: the clip as the file's importer describes it.
// `why`, when given, receives what the importer said of a file it could not read.
bool ReadClip(const std::u16string& path, SourceClip& clip, TimeCode& tc,
              std::string* why = nullptr) {
    clip.Clear();
    TimeCodeD tcd{};
    tc = TimeCode{};
    LONG frame = 0;
    SetClipPath(clip.vid.path, &clip.vid.name_ofs, path.c_str(), path.size());
    // Judged before any reader opens it: a FIFO or a device would hold the open for good.
    if (std::string refusal = SourceFileRefusal(path); !refusal.empty()) {
        if (why) *why = std::move(refusal);
        return false;
    }
    const std::string narrow = Utf16ToUtf8(path);
    if (nolplugins::LookupImporterClsid(narrow, &clip.vid.guid) != 0) return false;
    ComPtr<INolImp> importer;
    if (FAILED(
            CoCreateInstance(clip.vid.guid, nullptr, CLSCTX_ALL, IID_INolImp, importer.put_void())))
        return false;
    ComPtr<ReadingTracer> reasons = MakeComObject<ReadingTracer>();
    importer->SetTracer(reasons.get());
    Bstr name(path);
    HRESULT hr;
    if (ComPtr<INolImp2> two = importer.As<INolImp2>(IID_INolImp2))
        hr = two->GetFileInfo2(name.get(), &clip.vid, &clip.aud, &tcd, &tc, &frame);
    else
        hr = importer->GetFileInfo(name.get(), &clip.vid, &clip.aud);
    importer.reset();
    if (FAILED(hr)) {
        if (why) *why = reasons->FirstError();
        return false;
    }
    nolplugins::LookupPlayerClsid(narrow, &clip.vid.guid2);
    clip.vid.out_p = ScaleToTicks(clip.vid.duration.num, clip.vid.duration.den);
    clip.ComputeTimes(0);
    return true;
}

}  // namespace

INolClipList* NewSourceList() {
    INolClipList* list = nullptr;
    if (FAILED(CoCreateInstance(CLSID_CNolSrcList, nullptr, CLSCTX_INPROC_SERVER, IID_INolClipList,
                                reinterpret_cast<void**>(&list))))
        return nullptr;
    return list;
}

void FillItemFromVideoInfo(JobItem& item, const VideoInfo& info) {
    const int w = info.width / 16 * 16;
    const int h = info.height / 16 * 16;
    item.ve_w = w;
    item.ve_h = h;
    item.ve_src_roi = NolRect{0, 0, w, h};
    item.ve_dst_roi = NolRect{0, 0, w, h};
    item.ve_w = std::min(item.ve_w, 720);
    item.ve_dst_roi.w = std::min(item.ve_dst_roi.w, 720);
    item.ve_h = std::min(item.ve_h, 576);
    item.ve_dst_roi.h = std::min(item.ve_dst_roi.h, 576);
    // A DVD item takes the DVD frame at once (what the dialog shows and the stream is coded at),
    // and the picture fills it.
    const bool disc =
        item.xe_exec_mode == XE_EXEC_MODE_VCD || item.xe_exec_mode == XE_EXEC_MODE_SVCD;
    if (int w = 0, h = 0; !disc && item.ve_mpeg1 == 0 &&
                          NolDvdFrameSize(item.ve_DVD, item.ve_frate_idx, item.ve_w, &w, &h)) {
        item.ve_w = w;
        item.ve_h = h;
        item.ve_dst_roi = NolRect{0, 0, w, h};
    }
    item.ve_seq_dpy_ext_display_w = item.ve_w * 3 / 4;
    item.ve_seq_dpy_ext_display_h = item.ve_h;
    if (item.ve_w == 720 && item.ve_h == 480) {
        item.ve_seq_dpy_ext_video_format = 2;
        item.ve_seq_dpy_ext_color_description = 1;
        item.ve_seq_dpy_ext_color_primaries = 6;
        item.ve_seq_dpy_ext_transfer_characteristics = 6;
        item.ve_seq_dpy_ext_matrix_coefficients = 6;
    } else if (item.ve_w == 720 && item.ve_h == 576) {
        item.ve_seq_dpy_ext_video_format = 1;
        item.ve_seq_dpy_ext_color_description = 1;
        item.ve_seq_dpy_ext_color_primaries = 5;
        item.ve_seq_dpy_ext_transfer_characteristics = 5;
        item.ve_seq_dpy_ext_matrix_coefficients = 6;
    } else {
        item.ve_seq_dpy_ext_video_format = 5;
        item.ve_seq_dpy_ext_color_description = 0;
    }
}

bool SetOutputNames(JobItem& item, CNol& app, const std::u16string& source, std::string* error) {
    const std::u16string file = source.substr(FileNameStart(source));
    std::u16string base;
    if (app.folder == NOL_FOLDER_OF_SOURCE) {
        base = source;
    } else if (app.folder == NOL_FOLDER_CURRENT) {
        const std::u16string current = CurrentFolder();
        if (current.empty()) {
            // Never in another folder ("/" say).
            if (error && error->empty()) *error = kCurrentFolderGone;
            return false;
        }
        base = current + file;
    } else {
        std::u16string folder = Text(app.folder_name);
        if (IsFolder(folder)) {
            if (folder.back() != u'/') folder += u'/';
            base = folder + file;
        } else {
            // Every later item of the process uses the current folder too.
            const std::u16string current = CurrentFolder();
            if (current.empty()) {
                if (error && error->empty()) *error = kCurrentFolderGone;
                return false;
            }
            base = current + file;
            if (current.size() < 260) u16copy(app.folder_name, 260, current);
        }
    }

    const char16_t* video = nullptr;
    switch (item.xe_exec_mode) {
        case XE_EXEC_MODE_ES:
            video = item.ve_mpeg1 ? app.m1v_ext : app.m2v_ext;
            break;
        case XE_EXEC_MODE_PS:
            video = app.m2p_ext;
            break;
        case XE_EXEC_MODE_MPEG1_SYSTEM:
            video = app.m1p_ext;
            break;
        case XE_EXEC_MODE_VCD:
            video = app.vcd_ext;
            break;
        case XE_EXEC_MODE_SVCD:
            video = app.svc_ext;
            break;
        default:
            video = u"";  // the name ends in the '.'
            break;
    }
    // No default name names a source (a WAVE file's audio name is its own name otherwise).
    auto name = [&](const char16_t* ext) {
        return NameApartFromSources(item, WithExtension(base, ext));
    };
    const std::u16string video_name = name(video);
    bool ok = PutPath(item.vid_file0, video_name, error);
    ok = PutPath(item.vid_file1, video_name, error) && ok;
    ok = PutPath(item.vi_filename, name(app.vaf_ext), error) && ok;
    ok = PutPath(item.ve_i32_filename, name(app.i32_ext), error) && ok;
    // Raw PCM gets a name of its own, so that it never overwrites the pulldown file.
    const char16_t* audio = app.mpa_ext;
    switch (item.ae_exec_mode) {
        case AE_EXEC_MODE_PCM:
            audio = u"pcm";
            break;
        case AE_EXEC_MODE_WAV:
            audio = u"wav";
            break;
        case AE_EXEC_MODE_AIFF:
            audio = u"aif";
            break;
        default:
            break;
    }
    return PutPath(item.aud_file, name(audio), error) && ok;
}

void FormatVideoSummary(const JobItem& item, char16_t* buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = 0;
    if (item.xe_file_enable == 0) return;
    if (item.xe_exec_mode == XE_EXEC_MODE_VCD) return PrintTo(buf, size, "VCD: 1150 kbps");
    if (item.xe_exec_mode == XE_EXEC_MODE_SVCD)
        return PrintTo(buf, size, "SVCD: %lld kbps", Kbps(item.ve_CBR_brate_avg_idx));
    switch (item.ve_exec_mode) {
        case VE_EXEC_MODE_OPV:
            return PrintTo(buf, size, "OPV: Q %d (%lld-%lld kbps)", item.ve_OPV_q_factor_idx,
                           Kbps(item.ve_OPV_brate_min_idx), Kbps(item.ve_OPV_brate_max_idx));
        case VE_EXEC_MODE_CBR:
            return PrintTo(buf, size, "CBR: %lld kbps", Kbps(item.ve_CBR_brate_avg_idx));
        case VE_EXEC_MODE_VBR:
            return PrintTo(buf, size, "VBR: %lld (%lld-%lld) kbps", Kbps(item.ve_VBR_brate_avg_idx),
                           Kbps(item.ve_VBR_brate_min_idx), Kbps(item.ve_VBR_brate_max_idx));
        case VE_EXEC_MODE_MPC:
            return PrintTo(buf, size, "MP CBR: %lld kbps", Kbps(item.ve_CBR_brate_avg_idx));
        case VE_EXEC_MODE_MPVA:
            return PrintTo(buf, size, "VBR1: %lld (%lld-%lld) kbps",
                           Kbps(item.ve_VBR_brate_avg_idx), Kbps(item.ve_VBR_brate_min_idx),
                           Kbps(item.ve_VBR_brate_max_idx));
        default:
            return;
    }
}

void FormatAudioSummary(JobItem& item, char16_t* buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = 0;
    const int x = item.xe_exec_mode;
    const bool multiplexed =
        x == XE_EXEC_MODE_PS || x == XE_EXEC_MODE_VCD || x == XE_EXEC_MODE_SVCD;
    if (item.ae_file_enable == 0 && !multiplexed) return;
    if (item.ae_file_enable == 0) item.ae_exec_mode = AE_EXEC_MODE_MPG;  // inside the multiplex
    const int idx = item.ae_mpg_brate_idx;
    const int rate = idx >= 0 && idx < 10 ? kAudioRates[idx] : 0;
    switch (item.ae_exec_mode) {
        case AE_EXEC_MODE_WAV:
            return PrintTo(buf, size, "Wave format");
        case AE_EXEC_MODE_AIFF:
            return PrintTo(buf, size, "AIFF format");
        case AE_EXEC_MODE_MPG:
            switch (item.ae_mpg_mode) {
                case AE_MPG_MODE_MONO:
                    return PrintTo(buf, size, "MPEG Monaural %d kbps", rate / 2);
                case AE_MPG_MODE_STEREO:
                    return PrintTo(buf, size, "MPEG Stereo %d kbps", rate);
                case AE_MPG_MODE_JSTEREO:
                    return PrintTo(buf, size, "MPEG Joint Stereo %d kbps", rate);
                case AE_MPG_MODE_DUAL:
                    return PrintTo(buf, size, "MPEG Dual Channel %d kbps", rate);
                default:
                    return;
            }
        default:
            return;
    }
}

}  // namespace lumo

using lumo::HandleOf;
using lumo::ItemOf;

namespace {

std::string item_refusal;  // why the last NolCreateItem gave no item

void ReportCreateError(const std::string& text) {
    item_refusal = text;
    if (!nol.log) return;
    Bstr line(Utf8ToUtf16(text));
    // A file that gives no item fails no encode running meanwhile (another sender's batch).
    if (auto* tracer = dynamic_cast<lumo::CNolTrace2*>(nol.log))
        tracer->ErrorApart(line.get());
    else
        nol.log->Error(line.get());
}

}  // namespace

NolItem NolCreateItem(HWND parent, const char16_t* path) {
    item_refusal.clear();
    if (!path) return nullptr;
    const std::u16string source(path);
    if (source.find(u'.') == std::u16string::npos) return nullptr;
    if (source.size() >= size_t(kClipPathChars)) {
        ReportCreateError("Cannot add <" + Utf16ToUtf8(source) + ">: the path is " +
                          std::to_string(source.size()) + " characters long; at most " +
                          std::to_string(kClipPathChars - 1) + " can be held.");
        return nullptr;
    }
    // A name that would be saved as several lines of a list is refused before any reader opens it.
    if (const std::u16string why = NameLineRefusal(source); !why.empty()) {
        item_refusal = Utf16ToUtf8(why);
        return nullptr;
    }
    SourceClip clip;
    TimeCode tc{};
    if (!lumo::ReadClip(source, clip, tc, &item_refusal)) return nullptr;

    JobItem* item = new (std::nothrow) JobItem(DefaultItem);
    if (!item) return nullptr;
    if (!TimeCodeIsZero(tc)) {
        item->xe_ref_tc = tc;
        item->xe_ref_frm = 0;
    }
    SetItemSourceRate(*item, clip);
    SelectTimeConverter(*item, 0);
    lumo::FillItemFromVideoInfo(*item, clip.vid);
    u16copy(item->title, kTitleChars, source.substr(lumo::FileNameStart(source)));

    INolClipList* list = lumo::NewSourceList();
    if (!list) {
        // The item is not handed out, so it is freed here.
        delete item;
        return nullptr;
    }
    item->SetSourceList(list);
    list->Clips().push_back(clip);

    if (std::string error; !lumo::SetOutputNames(*item, nol, source, &error)) {
        ReportCreateError("Cannot add <" + Utf16ToUtf8(source) + ">: " + error);
        delete item;
        return nullptr;
    }
    const int x = item->xe_exec_mode;
    if (nolplugins::IsSoundImporter(clip.vid.guid)) {
        // A sound file has no picture: the item writes its audio alone, as an elementary
        // stream, with no video output (no stream of placeholder pictures).
        item->xe_exec_mode = XE_EXEC_MODE_ES;
        item->xe_file_enable = 0;
        item->vi_file_enable = 0;
        item->ve_i32_file_enable = 0;
        item->ae_file_enable = 1;
    } else if (x == XE_EXEC_MODE_PS || x == XE_EXEC_MODE_MPEG1_SYSTEM || x == XE_EXEC_MODE_VCD ||
               x == XE_EXEC_MODE_SVCD) {
        item->ae_file_enable = 0;  // the audio goes into the multiplex
    }
    if (nol.serv) nol.serv->CheckParam(item);
    // A parent window asks for the "Encoder setting" dialog on the new item; the item is
    // returned whether the dialog was confirmed or not.
    if (parent) NolSetting(parent, HandleOf(item));
    return HandleOf(item);
}

BOOL NolGetItemRefusal(char16_t* buf, int size) {
    if (item_refusal.empty() || !buf || size <= 0) return FALSE;
    u16copy(buf, size_t(size), Utf8ToUtf16(item_refusal));
    return TRUE;
}

void NolCloseItem(NolItem item) { delete ItemOf(item); }

BOOL NolCopyItem(NolItem* copy, NolItem item) {
    if (!copy) return FALSE;
    *copy = nullptr;
    JobItem* source = ItemOf(item);
    if (!source) return FALSE;
    JobItem* made = new (std::nothrow) JobItem(*source);
    if (!made) return FALSE;
    INolClipList* list = lumo::NewSourceList();
    if (!list) {
        delete made;
        return FALSE;
    }
    made->SetSourceList(list);
    if (source->src_list) {
        lumo::CNolSrcList* from = lumo::CNolSrcList::FromUnknown(source->src_list);
        lumo::CNolSrcList* to = lumo::CNolSrcList::FromUnknown(list);
        if (from && to)
            lumo::CNolSrcList::CopyClips(to, from);
        else
            list->Clips() = source->src_list->Clips();
    }
    *copy = HandleOf(made);
    return TRUE;
}

const char16_t* NolGetItemTitle(NolItem item) {
    return ItemOf(item) ? ItemOf(item)->title : nullptr;
}

int NolGetItemCount(NolItem item) {
    const JobItem* i = ItemOf(item);
    return i && i->src_list ? int(i->src_list->Clips().size()) : 0;
}

ULONG NolGetItemVideoLength(NolItem item, TimeCode* tc, ULONG* msec) {
    const JobItem* i = ItemOf(item);
    if (!i) return 0;
    uint32_t word = 0, ms = 0;
    const uint32_t frames = ItemVideoLength(*i, nol.tc_duration, &word, &ms);
    if (tc) *tc = TimeCodeFromWord(word);
    if (msec) *msec = ms;
    return frames;
}

BOOL NolGetItemVideoSummary(NolItem item, char16_t* buf, int size) {
    if (ItemOf(item) && size > 0) lumo::FormatVideoSummary(*ItemOf(item), buf, size_t(size));
    return TRUE;
}

BOOL NolGetItemAudioSummary(NolItem item, char16_t* buf, int size) {
    if (ItemOf(item) && size > 0) lumo::FormatAudioSummary(*ItemOf(item), buf, size_t(size));
    return TRUE;
}

const char16_t* NolGetCurrentTemplateTitle() { return DefaultItem.title; }

namespace {
std::string template_refusal;  // why the last NolFindTemplate refused a template it found
}

BOOL NolFindTemplate(const char16_t* title) {
    template_refusal.clear();
    return title && LoadTemplateByTitle(DefaultItem, title, &template_refusal) == 0 ? TRUE : FALSE;
}

BOOL NolGetTemplateRefusal(char16_t* buf, int size) {
    if (template_refusal.empty() || !buf || size <= 0) return FALSE;
    u16copy(buf, size_t(size), Utf8ToUtf16(template_refusal));
    return TRUE;
}

BOOL NolGetTemplateTitle(int index, char16_t* buf, int size) {
    const std::vector<std::u16string> titles = TemplateTitles();
    if (index < 0 || size_t(index) >= titles.size() || !buf || size <= 0) return FALSE;
    u16copy(buf, size_t(size), titles[size_t(index)]);
    return TRUE;
}

// ---- Dialogs ----

namespace {

int RunOnItem(lumo::DialogKind kind, HWND owner, NolItem item) {
    lumo::DialogCall call{kind};
    call.owner = owner;
    call.item = item;
    return lumo::RunDialog(call);
}

}  // namespace

BOOL NolSetting(HWND parent, NolItem item) {
    JobItem* target = ItemOf(item);
    if (!target) return FALSE;
    // A working copy with the item's own source list; only a confirmed dialog changes the item.
    std::unique_ptr<JobItem> copy(new (std::nothrow) JobItem(*target));
    if (!copy) return FALSE;
    if (target->src_list) {
        target->src_list->AddRef();
        copy->SetSourceList(target->src_list);
    }
    lumo::DialogCall call{lumo::DialogKind::kSetting};
    call.owner = parent;
    call.item = HandleOf(copy.get());
    // The item the dialog and its windows work on: no save they offer writes its sources.
    const lumo::ItemInUse in_use(copy.get());
    if (lumo::RunDialog(call) != IDOK) return FALSE;
    *target = *copy;
    return TRUE;
}

BOOL NolOptionSetting(HWND parent, int page) {
    lumo::DialogCall call{lumo::DialogKind::kOptionSheet};
    call.owner = parent;
    call.page = page;
    call.page_mask = 15;
    return lumo::RunDialog(call) == IDOK;
}

BOOL NolTemplateSetting(HWND parent) {
    return RunOnItem(lumo::DialogKind::kTemplates, parent, nullptr) == IDOK;
}

namespace {

// Every encode list this process has read or written: a run writes over none of them, whichever
// list its items came from.
std::mutex g_lists_lock;
std::vector<std::string> g_lists;

std::string FullListPath(const std::string& path) { return lumo::ResolvedName(path); }

void RememberList(const std::string& path) {
    const std::string full = FullListPath(path);
    const std::lock_guard<std::mutex> g(g_lists_lock);
    if (std::find(g_lists.begin(), g_lists.end(), full) == g_lists.end()) g_lists.push_back(full);
}

lumo::RunContext MakeRunContext(const char16_t* list_path) {
    lumo::RunContext context;
    const std::string named = list_path && list_path[0] ? Utf16ToUtf8(list_path) : std::string();
    if (!named.empty()) context.suite_files.push_back({named, "the encode list"});
    {
        const std::lock_guard<std::mutex> g(g_lists_lock);
        for (const std::string& list : g_lists)
            if (named.empty() || list != FullListPath(named))
                context.suite_files.push_back({list, "the encode list"});
    }
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT}) {
        const std::string file = RegHiveFilePath(hive);
        if (!file.empty())
            context.suite_files.push_back({file, "the registry file of the settings"});
    }
    if (auto* tracer = dynamic_cast<lumo::CNolTrace2*>(nol.log))
        context.log_file = tracer->LogPath();
    return context;
}

// A log waiting for its check is opened only when it is none of the files of the run; one
// written already is left for good once a run names it (`named`: files the run was given that
// are no item's, read all the same), and gets no line meanwhile.
void SettleHeldLog(const std::vector<const JobItem*>& items, const char16_t* list_path,
                   const std::vector<std::string>& named = {}) {
    auto* tracer = dynamic_cast<lumo::CNolTrace2*>(nol.log);
    if (!tracer) return;
    const bool waiting = !tracer->HeldFile().empty();
    if (!waiting && tracer->FilePath().empty()) {
        tracer->EndHold("");
        return;
    }
    lumo::RunContext context = MakeRunContext(list_path);
    for (const std::string& name : named) context.suite_files.push_back({name, "a file it names"});
    const std::string clash = lumo::LogClash(items, context);
    if (waiting)
        tracer->SettleHeldFile(clash);
    else
        tracer->EndHold(clash);
}

void ReportRefusal(const std::string& text) {
    if (!nol.log) return;
    Bstr line(Utf8ToUtf16(text));
    // The refusal belongs to the list that was checked: an encode running meanwhile (another
    // sender's batch) has not failed by it.
    if (auto* tracer = dynamic_cast<lumo::CNolTrace2*>(nol.log))
        tracer->ErrorApart(line.get());
    else
        nol.log->Error(line.get());
}

}  // namespace

namespace {

// What the last check said, for a caller that tells someone else (a handed-over batch's sender).
std::mutex g_refusals_lock;
std::vector<std::string> g_refusals;

}  // namespace

int NolCheckOutputs(const NolItem* items, int count, const char16_t* list_path, BOOL* refused) {
    {
        std::lock_guard<std::mutex> g(g_refusals_lock);
        g_refusals.clear();
    }
    if (!items || count <= 0) return 0;
    std::vector<const JobItem*> list;
    for (int i = 0; i < count; ++i) {
        if (refused) refused[i] = FALSE;
        if (const JobItem* item = ItemOf(items[i]))
            list.push_back(item);
        else
            return 0;
    }
    SettleHeldLog(list, list_path);
    const std::vector<lumo::RefusedItem> found =
        lumo::CheckRunFiles(list, MakeRunContext(list_path));
    for (const lumo::RefusedItem& r : found) {
        if (refused) refused[r.index] = TRUE;
        {
            std::lock_guard<std::mutex> g(g_refusals_lock);
            g_refusals.push_back(r.message);
        }
        ReportRefusal(r.message);
    }
    return int(found.size());
}

BOOL NolGetOutputRefusal(int index, char* buf, int size) {
    std::lock_guard<std::mutex> g(g_refusals_lock);
    if (index < 0 || size_t(index) >= g_refusals.size() || !buf || size <= 0) return FALSE;
    const std::string& text = g_refusals[size_t(index)];
    const size_t n = std::min(text.size(), size_t(size - 1));
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return TRUE;
}

void NolSettleLog(const NolItem* items, int count, const char16_t* list_path) {
    NolSettleLogNaming(items, count, list_path, nullptr, 0);
}

void NolSettleLogNaming(const NolItem* items, int count, const char16_t* list_path,
                        const char16_t* const* named, int named_count) {
    std::vector<const JobItem*> list;
    for (int i = 0; items && i < count; ++i)
        if (const JobItem* item = ItemOf(items[i])) list.push_back(item);
    std::vector<std::string> names;
    for (int i = 0; named && i < named_count; ++i)
        if (named[i] && named[i][0]) names.push_back(Utf16ToUtf8(named[i]));
    SettleHeldLog(list, list_path, names);
}

void NolHoldLog() {
    if (auto* tracer = dynamic_cast<lumo::CNolTrace2*>(nol.log)) tracer->Hold();
}

BOOL NolEncode(HWND parent, NolItem item) {
    // An item run on its own is checked as a run of its own too.
    if (item && NolCheckOutputs(&item, 1, nullptr, nullptr) > 0) return FALSE;
    return RunOnItem(lumo::DialogKind::kEncode, parent, item) == IDOK;
}

BOOL NolEditList(HWND parent, NolItem item) {
    return RunOnItem(lumo::DialogKind::kEditList, parent, item) == IDOK;
}

void NolShowProperty(HWND parent, NolItem item) {
    RunOnItem(lumo::DialogKind::kProperty, parent, item);
}

BOOL NolPlayback(HWND parent, NolItem item) {
    return RunOnItem(lumo::DialogKind::kPlayback, parent, item) == IDOK;
}

void NolAboutBox(HWND parent) { RunOnItem(lumo::DialogKind::kAbout, parent, nullptr); }

void NolFinishedEncoding(HWND window) {
    lumo::ListEndServices s;
    s.sound = &nolui::Sounds();
    s.power = &nolui::Power();
    s.log = nol.log;
    s.run_countdown = [] {
        return RunOnItem(lumo::DialogKind::kFinished, nolui::GetActiveWindow(), nullptr);
    };
    s.destroy_window = [window] {
        if (lumo::WindowDestroyer destroy = lumo::ListEndWindowDestroyer()) destroy(window);
    };
    lumo::FinishEncoding(nol.play_snd, nol.wavfile_name, nol.power_off, s);
}

// ---- Encode lists ----

EncodeListContext lumo::MakeListContext() {
    EncodeListContext ctx;
    ctx.product_title = nol.version.name;
    ctx.log = nol.log;
    ctx.tc_duration = nol.tc_duration;
    ctx.new_source_list = [] { return lumo::NewSourceList(); };
    ctx.frame_count_text = [](uint32_t frames) {
        char16_t buf[64];
        n2s_s(buf, frames, 64);
        return std::u16string(buf);
    };
    ctx.video_summary = [](JobItem& item) {
        char16_t buf[128];
        lumo::FormatVideoSummary(item, buf, 128);
        return std::u16string(buf);
    };
    ctx.audio_summary = [](JobItem& item) {
        char16_t buf[128];
        lumo::FormatAudioSummary(item, buf, 128);
        return std::u16string(buf);
    };
    return ctx;
}

BOOL NolSaveItems(JobListRows* list, const char16_t* path) {
    if (!list || !path) return FALSE;
    RememberList(Utf16ToUtf8(path));
    return SaveEncodeList(Utf16ToUtf8(path), *list, lumo::MakeListContext()) ? TRUE : FALSE;
}

BOOL NolLoadItems(JobListRows* list, const char16_t* path) {
    if (!list || !path) return FALSE;
    RememberList(Utf16ToUtf8(path));
    return LoadEncodeList(Utf16ToUtf8(path), *list, lumo::MakeListContext()) ? TRUE : FALSE;
}

void NolShowList(JobListRows* list, BOOL shown) {
    if (shown)
        lumo::ShowList(list);
    else
        lumo::HideList(list);
}

BOOL NolAgreeToSave(HWND owner, const char16_t* path, const char16_t* what, JobListRows* list,
                    BOOL replace_agreed) {
    if (!path || !path[0]) return FALSE;
    lumo::WindowSave save;
    save.path = Utf16ToUtf8(path);
    save.what = what ? Utf16ToUtf8(what) : std::string("the file");
    save.own_list = list;
    save.replace_agreed = replace_agreed != FALSE;
    return lumo::AgreeToWindowSave(owner, nol.version.name, save) ? TRUE : FALSE;
}

BOOL NolGetRunFindings(char16_t* buf, int size) {
    const std::string found = lumo::TakeRunFindings();
    if (found.empty() || !buf || size <= 0) return FALSE;
    const std::u16string text = Utf8ToUtf16(found).substr(0, size_t(size - 1));
    std::copy(text.begin(), text.end(), buf);
    buf[text.size()] = 0;
    return TRUE;
}
