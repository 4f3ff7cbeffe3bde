// NolPrepareEncode and NolDoEncode: one source encoded through the application without a job
// list, for a host program that serves the frames and audio through an importer of its own.
#include "HostEncode.h"

#include <memory>
#include <new>

#include "EncodeList.h"
#include "JobItem.h"
#include "NolApp.h"
#include "NolDialogs.h"
#include "NolItems.h"
#include "NolLumo.h"
#include "NolSrcList.h"
#include "TemplateStore.h"
#include "platform/comobj.h"
#include "platform/text.h"

namespace lumo {

namespace {

// Copies up to the first zero or to the given size, whichever comes first, so a field filled to
// its last character without a terminator is never read past its end.
std::u16string Field(const char16_t* f, size_t chars) {
    size_t n = 0;
    while (n < chars && f[n]) ++n;
    return std::u16string(f, n);
}

size_t FileNameStart(const std::u16string& path) {
    const size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? 0 : slash + 1;
}

// Without a tracer the text is dropped, and the caller's HRESULT is then the host's only sign of
// the failure.
void ReportError(const std::string& text) {
    if (!nol.log) return;
    Bstr line(Utf8ToUtf16(text));
    nol.log->Error(line.get());
}

// The joined name is cut to one character less than kOutputNameChars to leave room for the
// terminator, so an overlong base costs the end of the extension first.
std::u16string WithExt(const std::u16string& base, std::u16string_view ext) {
    std::u16string out = base + u"." + std::u16string(ext);
    if (out.size() >= size_t(kOutputNameChars)) out.resize(kOutputNameChars - 1);
    return out;
}

// The encode list output, when the host asked for one; its result is not examined.
void WriteList(const std::u16string& list, JobItem& item) {
    if (!list.empty()) WriteEclFile(Utf16ToUtf8(list), item, MakeListContext());
}

// The dialog gets the item itself, not a copy as in NolSetting. Any end code but IDOK,
// kDialogNotRun included, counts as a refusal.
bool Confirmed(DialogKind kind, HWND owner, JobItem& item) {
    DialogCall call{kind};
    call.owner = owner;
    call.item = HandleOf(&item);
    call.fixed_source = kind == DialogKind::kSetting;
    call.use_key_frame = true;
    return RunDialog(call) == IDOK;
}

}  // namespace

// Compares rate * 100 with the window bounds times scale, which avoids a division. For 30000/1001,
// x is 3000000 and lies between 2996 * 1001 = 2998996 and 2998 * 1001 = 3000998, giving 4. A zero
// scale makes both bounds of each window zero, so the result is 0.
int ClassifyFrameRate(uint32_t rate, uint32_t scale) {
    const uint64_t x = uint64_t(rate) * 100;
    const uint64_t s = scale;
    if (2399 * s < x && x < 2401 * s) return 2;
    if (2499 * s < x && x < 2501 * s) return 3;
    if (2999 * s < x && x < 3001 * s) return 5;
    if (2397 * s <= x && x < 2399 * s) return 1;
    if (2996 * s < x && x < 2998 * s) return 4;
    return 0;
}

// "/out/clip.mpg" gives "/out/clip"; in "/a.b/clip" the last dot (2) lies before the name (5), so
// the path is returned whole.
std::u16string OutputBase(const std::u16string& output) {
    const size_t name = FileNameStart(output);
    const size_t dot = output.rfind(u'.');
    if (dot == std::u16string::npos || dot < name) return output;
    return output.substr(0, dot);
}

}  // namespace lumo

using lumo::Field;

// The end code is dropped: S_OK does not tell the host whether the user confirmed the dialog.
HRESULT NolPrepareEncode(HWND parent, EncoderControl* control) {
    if (!control) return E_POINTER;
    lumo::DialogCall call{lumo::DialogKind::kEncoderControl};
    call.owner = parent;
    call.control = control;
    lumo::RunDialog(call);
    return S_OK;
}

// Settings are loaded first, then the facts of the source are laid over them, and the dialogs run
// last. S_FALSE means that a dialog was not confirmed; failures return an error code.
HRESULT NolDoEncode(HWND parent, const char16_t* source, const char16_t* output,
                    const EncoderControl* control, REFCLSID importer_class) {
    if (!control || !source || !output) return E_POINTER;
    std::unique_ptr<JobItem> item(new (std::nothrow) JobItem(DefaultItem));
    if (!item) return E_OUTOFMEMORY;
    SourceClip clip;
    clip.Clear();

    if (control->use_template) {
        // A template whose values the encoder cannot take is refused, never half-applied.
        if (LoadTemplateByTitle(*item, Field(control->template_name, 260).c_str()) == 2)
            return E_INVALIDARG;
    } else
        LoadPreviousSetting(*item);
    const std::u16string list_out = control->ecl_out ? Field(control->ecl_file_out, 260) : u"";
    const std::u16string list_in = control->ecl_in ? Field(control->ecl_file_in, 260) : u"";
    // Read after the template or previous setting, so that what the list sets lands on top of it.
    if (!list_in.empty()) ReadEclForDoEncode(*item, Utf16ToUtf8(list_in), lumo::MakeListContext());

    std::u16string out = Field(output, 260);
    const std::u16string src = Field(source, 260);
    SetClipPath(clip.vid.path, &clip.vid.name_ofs, src.c_str(), src.size());
    u16copy(item->vid_file0, kOutputNameChars, out);
    u16copy(item->vid_file1, kOutputNameChars, out);

    clip.vid.guid = importer_class;
    AudioInfo audio{};
    // Must stay ahead of the importer, which would otherwise open a file that is to be refused.
    if (const std::string refusal = lumo::SourceFileRefusal(src); !refusal.empty()) {
        lumo::ReportError(refusal);
        return E_ACCESSDENIED;
    }
    {
        // The inner scope releases the importer before any dialog runs.
        ComPtr<INolImp> importer;
        HRESULT hr =
            CoCreateInstance(importer_class, nullptr, CLSCTX_ALL, IID_INolImp, importer.put_void());
        if (FAILED(hr)) return hr;
        Bstr name(src);
        hr = importer->GetFileInfo(name.get(), &clip.vid, &audio);
        if (FAILED(hr)) return hr;
    }
    // Assigns just the AudioInfo part of clip.aud; its other members keep what Clear gave them.
    static_cast<AudioInfo&>(clip.aud) = audio;
    // The out point comes from the duration that the importer has just filled in, and is set
    // before the clip's times are computed.
    clip.vid.out_p = ScaleToTicks(clip.vid.duration.num, clip.vid.duration.den);
    clip.ComputeTimes(0);

    item->ve_frate_idx = lumo::ClassifyFrameRate(clip.vid.frate.num, clip.vid.frate.den);
    if (item->ve_frate_idx == 0) {
        lumo::ReportError("Frame rate " + std::to_string(clip.vid.frate.num) +
                          " is not supported.");
        return E_INVALIDARG;
    }
    // A rate of 0 means no audio, so the item becomes an elementary stream without an audio file.
    // 48000 leaves ve_DVD alone, 44100 and 32000 clear it, and a rate such as 22050 ends the
    // encode.
    const LONG rate = audio.samples_per_sec;
    item->ae_sample_freq = rate;
    if (rate == 0) {
        item->xe_exec_mode = XE_EXEC_MODE_ES;
        item->ae_file_enable = 0;
    } else if (rate != 48000) {
        item->ve_DVD = 0;
        if (rate != 32000 && rate != 44100) {
            lumo::ReportError("Sampling rate " + std::to_string(rate) + " is not supported.");
            return E_INVALIDARG;
        }
    }
    if (nol.serv) nol.serv->CheckParam(item.get());

    SetItemSourceRate(*item, clip);
    SelectTimeConverter(*item, 0);
    // Reads xe_exec_mode, ve_DVD and ve_frate_idx to choose the frame size, so it has to follow
    // the rate checks that set them.
    lumo::FillItemFromVideoInfo(*item, clip.vid);
    u16copy(item->title, kTitleChars, src.substr(lumo::FileNameStart(src)));

    INolClipList* list = nullptr;
    const HRESULT made = CoCreateInstance(CLSID_CNolSrcList, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_INolClipList, reinterpret_cast<void**>(&list));
    if (FAILED(made)) return made;
    if (!list) return E_FAIL;
    // The item takes over the reference created above, hence no Release here.
    item->SetSourceList(list);
    list->Clips().push_back(clip);

    // The side files share the base of the output name: "/out/clip.mpg" in WAV mode gets
    // "/out/clip.wav" for its audio.
    const std::u16string base = lumo::OutputBase(out);
    u16copy(item->vi_filename, NOL_PARAM_PATH_CHARS, lumo::WithExt(base, Field(nol.vaf_ext, 8)));
    u16copy(item->ve_i32_filename, NOL_PARAM_PATH_CHARS,
            lumo::WithExt(base, Field(nol.i32_ext, 8)));
    switch (item->ae_exec_mode) {
        case AE_EXEC_MODE_MPG:
            u16copy(item->aud_file, kOutputNameChars, lumo::WithExt(base, Field(nol.mpa_ext, 8)));
            break;
        case AE_EXEC_MODE_WAV:
            u16copy(item->aud_file, kOutputNameChars, lumo::WithExt(base, u"wav"));
            break;
        case AE_EXEC_MODE_AIFF:
            u16copy(item->aud_file, kOutputNameChars, lumo::WithExt(base, u"aif"));
            break;
        // Other audio modes keep the aud_file the item already had.
        default:
            break;
    }
    // These modes carry the audio inside the multiplex, so no separate audio file is written.
    const int x = item->xe_exec_mode;
    if (x == XE_EXEC_MODE_PS || x == XE_EXEC_MODE_MPEG1_SYSTEM || x == XE_EXEC_MODE_VCD ||
        x == XE_EXEC_MODE_SVCD)
        item->ae_file_enable = 0;

    // auto_start skips the settings dialog alone; the encoding dialog below runs either way.
    if (!control->auto_start && !lumo::Confirmed(lumo::DialogKind::kSetting, parent, *item))
        return S_FALSE;
    // Written before the encode so that the list exists even if the encode is cancelled, and again
    // afterwards because the encode works on this same item and may change it.
    lumo::WriteList(list_out, *item);
    if (!lumo::Confirmed(lumo::DialogKind::kEncode, parent, *item)) return S_FALSE;
    lumo::WriteList(list_out, *item);
    NolFinishedEncoding(parent);
    return S_OK;
}
