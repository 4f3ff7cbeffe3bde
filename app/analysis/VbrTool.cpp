// VbrTool.cpp - the bit allocation window's controls over its controller.
#include "VbrTool.h"

#include <algorithm>
#include <array>

#include "platform/com.h"
#include "TimecodeFields.h"
#include "platform/text.h"
#include "platform/ui/ports.h"

namespace analysis {
namespace {

using nolui::ControlKind;

constexpr char16_t kCaption[] = u"VBR bit allocation";

struct PairIds {
    Cvbr::Pair pair;
    int trackbar;
    const char16_t* label;
};
constexpr std::array<PairIds, 6> kPairs = {{
    {Cvbr::Pair::Avg, VbrTool::kAvg, u"Avg"},
    {Cvbr::Pair::Min, VbrTool::kMin, u"Min"},
    {Cvbr::Pair::Max, VbrTool::kMax, u"Max"},
    {Cvbr::Pair::Mix, VbrTool::kMix, u"V/C"},
    {Cvbr::Pair::LocalMin, VbrTool::kLocalMin, u"Min"},
    {Cvbr::Pair::LocalMax, VbrTool::kLocalMax, u"Max"},
}};

const PairIds* PairOf(int id) {
    for (const PairIds& p : kPairs) {
        if (id == p.trackbar || id == p.trackbar + 1 || id == p.trackbar + 1 + VbrTool::kSpinOffset)
            return &p;
    }
    return nullptr;
}

std::u16string Number(int64_t v) {
    const bool negative = v < 0;
    std::string digits = std::to_string(negative ? -v : v);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return Utf8ToUtf16((negative ? "-" : "") + out);
}

// The digits of a text alone (separators and anything else skipped).
int64_t DigitsOf(const std::u16string& text) {
    int64_t v = 0;
    for (char16_t c : text) {
        if (c >= u'0' && c <= u'9') v = std::min<int64_t>(v * 10 + (c - u'0'), int64_t(1) << 40);
    }
    return v;
}

}  // namespace

TimecodeDragFormat& TimecodeDrags() {
    static TimecodeDragFormat format;
    return format;
}

bool OpenItemVinfo(INolVinfo& vinfo, JobItem& item, std::string& why) {
    // Whatever file is open may be another item's: this item's own file is opened.
    if (vinfo.VinfoOpened() == S_OK) vinfo.VinfoClose();
    HRESULT hr = vinfo.VinfoInit(&item);
    if (SUCCEEDED(hr)) {
        Bstr path(std::u16string_view(item.vi_filename));
        hr = vinfo.VinfoOpen(&item, path.get());
    }
    if (FAILED(hr)) {
        why = "The video information file \"" + Utf16ToUtf8(item.vi_filename) +
              "\" could not be opened.";
        return false;
    }
    return true;
}

VbrTool::VbrTool(const ToolContext& context, INolVinfo& vinfo, nolui::PostQueue& queue)
    : nolui::DialogModel(kCaption), context_(context) {
    Cvbr::Hooks hooks;
    hooks.show_frame = [this](int frame) {
        if (context_.viewer) context_.viewer->ShowFrame(frame);
    };
    hooks.redraw = [this] {
        if (graph_changed_) graph_changed_();
    };
    hooks.status_changed = [this] { SetText(kStatus, Utf8ToUtf16(vbr_->Status())); };
    vbr_ = std::make_unique<Cvbr>(*context.item, vinfo, queue, std::move(hooks));

    Add(kGraph, ControlKind::kStaticText);
    Add(kScaleMax, ControlKind::kStaticText, u"0.00");
    Add(kScaleMin, ControlKind::kStaticText, u"0.00");
    static constexpr const char16_t* kScales[] = {u"-", u"+", u"\u25BC", u"\u25B2", u"#1", u"#2"};
    for (int i = 0; i < 6; ++i) Add(kScaleButtons + i, ControlKind::kPushButton, kScales[i]);
    Add(kModeRate, ControlKind::kRadio, u"Bitrate").group = 1;
    Add(kModeQuantiser, ControlKind::kRadio, u"&Q.scale").group = 1;
    Add(kBottomMinus, ControlKind::kPushButton, u"-");
    Add(kBottomPlus, ControlKind::kPushButton, u"+");
    Add(kStatus, ControlKind::kStaticText, Utf8ToUtf16(Cvbr::kStatusStart));
    Add(kSlider, ControlKind::kSlider);
    static constexpr const char16_t* kSteps[] = {u"-10m", u"-1m", u"-10s", u"-GOP",
                                                 u"+10m", u"+1m", u"+10s", u"+GOP"};
    for (int i = 0; i < 8; ++i) Add(kBack10m + i, ControlKind::kPushButton, kSteps[i]);
    for (const PairIds& p : kPairs) {
        Add(p.trackbar, ControlKind::kSlider, p.label);
        Add(p.trackbar + 1, ControlKind::kNumberEdit).limit = p.pair == Cvbr::Pair::Mix ? 3 : 12;
        nolui::ControlState& spin = Add(p.trackbar + 1 + kSpinOffset, ControlKind::kUpDown);
        spin.min = -1000000000;
        spin.max = 1000000000;
        spin.step = p.pair == Cvbr::Pair::Mix ? 1 : 400;
    }
    Add(kFileSize, ControlKind::kStaticText);
    Add(kExcludeOut, ControlKind::kCheckBox, u"Exclude out point");
    Add(kLocalSet, ControlKind::kPushButton, u"&Set");
    Add(kLocalReset, ControlKind::kPushButton, u"Reset");
    Add(kLocalLock, ControlKind::kPushButton, u"Lock");
    Add(kPos, ControlKind::kStaticText);
    Add(kRateLine, ControlKind::kStaticText);
    Add(kQuantiserLine, ControlKind::kStaticText);
    Add(kPicture, ControlKind::kPushButton, u"&Picture...");
    Add(kToStart, ControlKind::kPushButton, u"In");
    Add(kToEnd, ControlKind::kPushButton, u"Out");
    Add(IDOK, ControlKind::kPushButton, u"Close");
}

VbrTool::~VbrTool() { vbr_->Close(); }

void VbrTool::OnInit() {
    if (!vbr_->Open()) {
        nolui::MessageBox(Window(), Utf8ToUtf16(vbr_->Problem()), Caption(), MB_OK | MB_ICONSTOP);
        EndDialog(IDCANCEL);
        return;
    }
    SetRange(kSlider, 0, std::max(0, vbr_->Shape().frames_all - 1));
    SetChecked(kModeRate, true);
    for (const PairIds& p : kPairs)
        SetRange(p.trackbar, vbr_->Lowest(p.pair), vbr_->Highest(p.pair));
    ShowAll();
}

void VbrTool::ShowPairs() {
    for (const PairIds& p : kPairs) {
        SetRange(p.trackbar, vbr_->Lowest(p.pair), vbr_->Highest(p.pair));
        SetPos(p.trackbar, vbr_->Value(p.pair));
        SetText(p.trackbar + 1, Number(vbr_->Value(p.pair)));
    }
    SetText(kFileSize, Number(vbr_->FileSizeKb()));
}

void VbrTool::ShowAll() {
    ShowPairs();
    SetPos(kSlider, vbr_->SliderPos());
    SetText(kPos, TimecodeText(PosTimecode()));
    SetText(kStatus, Utf8ToUtf16(vbr_->Status()));
    const GraphDrawing drawing = vbr_->DrawGraph();
    SetText(kScaleMax, Utf8ToUtf16(drawing.scale_max));
    SetText(kScaleMin, Utf8ToUtf16(drawing.scale_min));
    if (drawing.has_current) {
        SetText(kRateLine, Utf8ToUtf16(drawing.rate_line));
        SetText(kQuantiserLine, Utf8ToUtf16(drawing.quantiser_line));
    }
    if (graph_changed_) graph_changed_();
}

void VbrTool::OnCommand(int id) {
    if (!vbr_->IsOpen()) {
        nolui::DialogModel::OnCommand(id);
        return;
    }
    if (id >= kBack10m && id < kBack10m + 8) {
        vbr_->Move(Cvbr::Step(id - kBack10m));
    } else if (id == kToStart) {
        vbr_->MoveToStart();
    } else if (id == kToEnd) {
        vbr_->MoveToEnd();
    } else if (id == kExcludeOut) {
        vbr_->SetExcludeOut(Checked(kExcludeOut));
    } else if (id == kLocalSet || id == kLocalReset || id == kLocalLock) {
        vbr_->OnLocal(id == kLocalSet     ? Cvbr::Local::Set
                      : id == kLocalReset ? Cvbr::Local::Reset
                                          : Cvbr::Local::Lock);
        if (!vbr_->LocalFailure().empty()) SetText(kStatus, Utf8ToUtf16(vbr_->LocalFailure()));
    } else if (id >= kScaleButtons && id < kScaleButtons + 6) {
        vbr_->OnScaleButton(GraphScaleButton(id - kScaleButtons));
    } else if (id == kBottomMinus || id == kBottomPlus) {
        vbr_->OnScaleButton(id == kBottomMinus ? GraphScaleButton::BottomMinus
                                               : GraphScaleButton::BottomPlus);
    } else if (id == kModeRate || id == kModeQuantiser) {
        vbr_->SetGraphMode(id == kModeRate ? GraphMode::BitRate : GraphMode::Quantiser);
    } else if (id == kPicture) {
        if (context_.ask) context_.ask(kOpenPictureAt, vbr_->Current());
    } else {
        nolui::DialogModel::OnCommand(id);
        return;
    }
    ShowAll();
}

void VbrTool::OnChange(int id) {
    if (!vbr_->IsOpen()) return;
    if (id == kSlider) {
        vbr_->MoveToSlider(Pos(kSlider));
        ShowAll();
        return;
    }
    const PairIds* p = PairOf(id);
    if (p && id == p->trackbar) {
        vbr_->OnScroll(p->pair, Pos(id));
        ShowPairs();
    }
}

void VbrTool::OnFocusLost(int id) {
    if (!vbr_->IsOpen()) return;
    const PairIds* p = PairOf(id);
    if (p && id == p->trackbar + 1) {
        vbr_->OnTyped(p->pair, DigitsOf(Text(id)));
        ShowPairs();
    }
}

bool VbrTool::OnSpin(int id, int delta) {
    const PairIds* p = PairOf(id);
    if (!p || !vbr_->IsOpen()) return false;
    vbr_->OnStep(p->pair, delta);
    ShowPairs();
    return true;
}

void VbrTool::OnDestroy() { vbr_->Close(); }

}  // namespace analysis
