// PropertyReport.cpp - the texts of the property report.
#include "PropertyReport.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "TimeBase.h"
#include "platform/text.h"

namespace clips {

namespace {

// Appends one formatted line and its CR LF.
__attribute__((format(printf, 2, 3))) void Line(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The arguments are walked twice, once to measure and once to write. vsnprintf uses up the
    // list it is given, so the measuring pass gets a copy.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // An empty or failed result adds no text, but the line ending below is still written. The
    // callers make blank lines this way, with "%s" and an empty string.
    if (n > 0) {
        // The extra character is room for the terminating zero that vsnprintf writes; the resize
        // takes it off again so that it does not end up in the report.
        std::string line(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(line.data(), line.size(), format, args);
        line.resize(static_cast<size_t>(n));
        out += line;
    }
    va_end(args);
    out += "\r\n";
}

// A label with the text of a value from a list; a value outside the list leaves the label bare.
template <size_t N>
void Choice(std::string& out, const char* label, int value, const char* const (&texts)[N]) {
    // The test for a negative value comes before the cast, which would otherwise turn it into a
    // huge index.
    Line(out, "%s%s", label, value >= 0 && static_cast<size_t>(value) < N ? texts[value] : "");
}

std::string Guid(const GUID& g) {
    // The text takes 38 characters, 32 digits, 4 hyphens and 2 braces, plus the terminating zero.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// The last eight bytes are not looked at, so an identifier with nonzero values there alone counts
// as unset and gets no line in the report.
bool HasFirstEightBytes(const GUID& g) { return g.Data1 || g.Data2 || g.Data3; }

// A duration of num/den seconds as hours, minutes, seconds and milliseconds; zero without a
// denominator (a clip that gives no length).
void Duration(std::string& out, const Frac64u& d) {
    if (d.den == 0) {
        Line(out, "Duration: 00:00:00.000");
        return;
    }
    const uint64_t seconds = d.num / d.den;
    // Only the remainder is scaled to milliseconds, which keeps the product much smaller than
    // scaling the whole numerator.
    const uint64_t rest = d.num % d.den;
    uint64_t ms = (rest * 1000 + d.den / 2) / d.den;
    uint64_t s = seconds;
    // Rounding can reach a full second, which has to be carried. For 1999999/1000000 the remainder
    // 999999 rounds to 1000 ms, so the text shows 2.000 and not 1.1000.
    if (ms >= 1000) {
        ms -= 1000;
        ++s;
    }
    // Hours are not wrapped at 24 and take more than two digits when they need them.
    Line(out, "Duration: %02llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(s / 3600),
         static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60),
         static_cast<unsigned long long>(ms));
}

void FourCC(std::string& out, ULONG code) {
    // The lowest byte is the first character: 0x32595559 is printed as YUY2.
    Line(out, "FourCC: %c%c%c%c", static_cast<char>(code & 0xFF), static_cast<char>(code >> 8),
         static_cast<char>(code >> 16), static_cast<char>(code >> 24));
}

void ClipBlock(std::string& out, const JobItem& item, const SourceClip& clip, int index) {
    const ClipVideo& v = clip.vid;
    Line(out, "<<< Clip %d >>>", index);
    Line(out, "%s", "");
    Line(out, "*** Video ***");
    Line(out, "Filename: %s", Utf16ToUtf8(v.path).c_str());
    Duration(out, v.duration);
    // A rate without a denominator is shown as 0.000 instead of dividing by zero.
    const double rate = v.frate.den ? static_cast<double>(v.frate.num) / v.frate.den : 0.0;
    Line(out, "Frame rate: %.3f (%u/%u) fps", rate, v.frate.num, v.frate.den);
    Line(out, "Frame size: (%d, %d)", v.width, v.height);
    Line(out, "Step: %d", v.step);
    if (v.fcc0) FourCC(out, v.fcc0);
    // The second code gets its own line when it is set and differs from the first, so the same
    // code is not listed twice.
    if (v.fcc1 && v.fcc1 != v.fcc0) FourCC(out, v.fcc1);
    // The stored value is the index into this list, so the order of the texts is fixed; the same
    // holds for the other lists given to Choice.
    static const char* const kOrigins[] = {"BottomLeft", "BottomRight", "TopLeft", "TopRight"};
    Choice(out, "Image origin: ", v.origin, kOrigins);
    static const char* const kFormats[] = {"RGB24", "RGB32", "YUY2"};
    Choice(out, "Pixel format: ", v.format, kFormats);
    Line(out, "Importer: %s", Guid(v.guid).c_str());
    if (HasFirstEightBytes(v.guid2)) Line(out, "Player: %s", Guid(v.guid2).c_str());
    // The points are stored as times and turned into frame numbers through the item, so they
    // depend on the item's state at the moment the report is built. The audio positions further
    // down are printed as stored.
    auto frames = [&](uint64_t ticks) {
        return static_cast<unsigned long long>(ItemTimeToFrames(item, ticks));
    };
    Line(out, "Offset: %llu", frames(v.offset));
    Line(out, "In point: %llu", frames(v.in_p));
    Line(out, "Out point: %llu", frames(v.out_p));
    Line(out, "%s", "");
    const ClipAudio& a = clip.aud;
    // A clip without a sample rate or without channels has no sound to describe, so its block ends
    // after the video part.
    if (a.samples_per_sec == 0 || a.channels == 0) return;
    Line(out, "*** Audio ***");
    // Without an audio path of its own the file and importer lines are left out, while the sound's
    // figures still follow.
    if (a.path[0]) {
        Line(out, "Audio filename: %s", Utf16ToUtf8(a.path).c_str());
        Line(out, "Importer: %s", Guid(a.guid).c_str());
    }
    Line(out, "Samples per sec: %d", a.samples_per_sec);
    Line(out, "Channels: %d", a.channels);
    Line(out, "Length: %u", a.length);
    Line(out, "Offset: %u", static_cast<uint32_t>(a.offset));
    Line(out, "In point: %u", static_cast<uint32_t>(a.in_p));
    Line(out, "Out point: %u", static_cast<uint32_t>(a.out_p));
    Line(out, "%s", "");
}

}  // namespace

std::u16string SourceReport(const JobItem& item) {
    std::string out;
    // An item that has no clip list gives an empty report rather than an error.
    if (const std::vector<SourceClip>* clips = item.Clips()) {
        for (size_t i = 0; i < clips->size(); ++i)
            ClipBlock(out, item, (*clips)[i], static_cast<int>(i));
    }
    return Utf8ToUtf16(out);
}

std::u16string DestinationReport(const JobItem& item) {
    std::string out;
    Line(out, "*** Video ***");
    // The length as hours, minutes, seconds and milliseconds, and as a timecode.
    uint32_t hms = 0, ms = 0, tc = 0;
    // Two calls are needed because the flag selects what is filled in: the first gives a packed
    // time with separate milliseconds, the second a packed timecode whose last field is frames.
    ItemVideoLength(item, false, &hms, &ms);
    ItemVideoLength(item, true, &tc, nullptr);
    Line(out, "Duration: %02d:%02d:%02d.%03u (%02d:%02d:%02d:%02d)", TcHours(hms), TcMinutes(hms),
         TcSeconds(hms), ms, TcHours(tc), TcMinutes(tc), TcSeconds(tc), TcFrames(tc));
    // The frame rate index counts from 1, so entry 0 is a filler. Index 4 prints "29.97
    // (30000/1001) fps", and an index outside 1 to 8 leaves just the label and the unit. Choice
    // does not fit here because the unit follows the value.
    static const char* const kRates[] = {"",   "23.976 (24000/1001)", "24",
                                         "25", "29.97 (30000/1001)",  "30",
                                         "50", "59.94 (60000/1001)",  "60"};
    Line(out, "Frame rate: %s fps",
         item.ve_frate_idx >= 1 && item.ve_frate_idx <= 8 ? kRates[item.ve_frate_idx] : "");
    Line(out, "Frame size: (%d, %d)", item.ve_w, item.ve_h);
    Line(out, "SrcROI: (%d, %d), (%d, %d)", item.ve_src_roi.x, item.ve_src_roi.y, item.ve_src_roi.w,
         item.ve_src_roi.h);
    Line(out, "DstROI: (%d, %d), (%d, %d)", item.ve_dst_roi.x, item.ve_dst_roi.y, item.ve_dst_roi.w,
         item.ve_dst_roi.h);
    static const char* const kStreams[] = {"Elementary stream", "Program stream",
                                           "Transport stream",  "System stream",
                                           "Video CD",          "Super Video CD"};
    Choice(out, "Stream type: ", item.xe_exec_mode, kStreams);
    Line(out, "MPEG mode: %s", item.ve_mpeg1 ? "MPEG-1" : "MPEG-2 MP@ML");
    // The strings made here must live until the Choice call below, since the mode list points into
    // their buffers. They also keep that list from being static like the others: with 3 passes,
    // mode 2 reads "Multipass VBR (3)".
    const std::string passes = std::to_string(item.ve_VBR_pass);
    const std::string vbr = "Multipass VBR (" + passes + ")";
    const std::string cbr = "Multipass CBR (" + passes + ")";
    const char* const modes[] = {"One-pass VBR", "One-pass CBR", vbr.c_str(), cbr.c_str(),
                                 "First pass of multipass VBR"};
    Choice(out, "Encode mode: ", item.ve_exec_mode, modes);
    Line(out, "Aspect ratio: %d", item.ve_ASR);
    Line(out, "%s", "");
    Line(out, "*** Audio ***");
    Line(out, "Samples per sec: %d", item.ae_sample_freq);
    static const char* const kAudio[] = {"MPEG-1 Audio Layer 2", "Raw PCM", "Wave", "AIFF",
                                         "Dolby Digital"};
    Choice(out, "Format: ", item.ae_exec_mode, kAudio);
    static const char* const kModes[] = {"Monaural", "Stereo", "Joint Stereo", "Dual channel"};
    Choice(out, "Mode: ", item.ae_mpg_mode, kModes);
    Line(out, "Audio runout: %d frames", item.ae_extra_video_frames);
    Line(out, "Bitrate: %d kbps", item.ae_mpg_brate);
    return Utf8ToUtf16(out);
}

// The item is held by reference and must outlive the dialog. The constructor lays out the
// controls; the texts are filled in by OnInit. The prepare function may be empty.
Cprop::Cprop(JobItem& item, Prepare prepare)
    : DialogModel(u"Property"), item_(item), prepare_(std::move(prepare)) {
    Add(-1, nolui::ControlKind::kStaticText, u"Source info");
    nolui::ControlState& source = Add(kSourceInfo, nolui::ControlKind::kEditText);
    source.read_only = source.multi_line = true;
    Add(kDestinationLabel, nolui::ControlKind::kStaticText, u"Destination info");
    nolui::ControlState& destination = Add(kDestinationInfo, nolui::ControlKind::kEditText);
    destination.read_only = destination.multi_line = true;
    Add(IDOK, nolui::ControlKind::kPushButton, u"OK");
}

void Cprop::OnInit() {
    // The source text must be taken before the preparation runs, because that step gets the item
    // itself and may change values the source report reads. The destination text is built
    // afterwards so that it shows the prepared parameters.
    SetText(kSourceInfo, SourceReport(item_));
    if (prepare_) prepare_(item_);
    SetText(kDestinationInfo, DestinationReport(item_));
}

}  // namespace clips
