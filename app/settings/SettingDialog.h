// SettingDialog.h - the "Encoder setting" (107) and "Template setting" (108) dialogs as models:
// one working item, five output-mode records, and the rules between the controls. The views
// bind to them by control id; everything outside the dialog (other dialogs, tool windows, the
// encoder server's check, paths) is reached through SettingPorts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "SettingRules.h"
#include "platform/ui/dialog.h"
#include "platform/ui/ports.h"

namespace settings {

// What the dialogs need from the rest of the application. Tests install recording fakes.
class SettingPorts {
  public:
    virtual ~SettingPorts() = default;
    // The encoder server's correction of the item (lock flag at opening).
    virtual void CheckParam(JobItem& /*item*/) {}
    // Modal dialogs on the working item; each returns its end code.
    virtual int Encode(JobItem& /*item*/, bool /*key_frame*/) { return IDCANCEL; }
    virtual int Load(JobItem& /*item*/) { return IDCANCEL; }
    virtual int Save(JobItem& /*item*/) { return IDCANCEL; }
    virtual int VideoSettings(JobItem& /*item*/) { return IDCANCEL; }
    // The "Area setting" dialog on copies of the values: the values it ended with on OK,
    // nullopt otherwise.
    virtual std::optional<AreaValues> AreaSetting(const AreaValues& /*values*/) {
        return std::nullopt;
    }
    // Tool windows on the working item, each run until it is closed: 1111 the VBR window,
    // 1116 the inverse pulldown window, 1125 the picture settings, 1129 the chapter list; 1597
    // the player.
    struct ToolCall {
        int button = 0;
        bool viewer = false;         // with a frame viewer on the source list (encoder dialog)
        bool pulldown_file = false;  // 1116: "Pulldown info file" is ticked
    };
    virtual void Tool(const ToolCall& /*call*/, JobItem& /*item*/) {}
    // Whether the player can run (the decoder library was found at start): shows 1597.
    virtual bool DecoderPresent() { return false; }
    // A save dialog for an output name: the remembered folder of `folder`, the title, the filter
    // (pairs of zero-terminated texts), the starting filter index and the default extension.
    // The chosen full path, or nullopt; *filter_index gets the filter in force at the end.
    struct Browse {
        const char16_t* folder = u"";
        std::u16string title{};
        std::u16string filter{};
        int filter_index = 1;
        std::u16string default_extension{};
        std::u16string path{};
        bool open = false;          // an open dialog for an existing file (else a save dialog)
        nolui::ExtraField extra{};  // a field below the dialog's own (the template name)
        // Called when the user picks another file type, with the dialog's name box.
        std::function<void(int filter_index, nolui::FileDialogControls&)> filter_changed{};
    };
    virtual std::optional<std::u16string> BrowseOutput(const Browse& request, int* filter_index);
    // The file dialog for `request` through the installed file-dialog port, opened in the
    // remembered folder of its kind. A name the dialog refuses as invalid is emptied and the
    // dialog shown once more; the folder of a chosen name is remembered.
    virtual nolui::OpenFileResult ChooseFile(const Browse& request);
    // The remembered folders, by kind ("VideoOutDir", "Template2Dir", ...).
    virtual std::u16string Folder(std::u16string_view /*kind*/) { return {}; }
    virtual void RememberFolder(std::u16string_view /*kind*/, std::u16string_view /*folder*/) {}
    // A typed name as a full path (empty: no name).
    virtual std::u16string FullPath(const std::u16string& name) { return name; }
    // OK: the item becomes the default item and the "prev" template.
    virtual void SaveAsPrevious(const JobItem& /*item*/) {}
    // The product title (message box caption) and the thousands separator of the user's locale
    // (0: none).
    virtual std::u16string ProductTitle() { return u"NolLumo"; }
    virtual char16_t ThousandsSeparator() { return u','; }
};

// Messages of the timecode fields to their dialog (lParam: a packed step, the address of the
// value to fill in, a packed timecode).
inline constexpr UINT kTimecodeAdd = WM_APP + 300;
inline constexpr UINT kTimecodeQuery = WM_APP + 301;
inline constexpr UINT kTimecodeSet = WM_APP + 303;

// The text of string 33.
inline constexpr const char16_t* kPulldownTimecodeText =
    u"Please change timecode. Otherwise, inverse 3:2 pulldown cannot be performed properly.";

class SettingDialog : public nolui::DialogModel {
  public:
    // encoder: the "Encoder setting" dialog (names, sizes, tools); otherwise "Template setting".
    SettingDialog(bool encoder, JobItem& item, bool lock, bool key_frame, SettingPorts& ports,
                  OutputExtensions ext);

    // The records and the current one (for tests and views).
    const OutputModeStates& Records() const { return states_; }
    const OutputModeState& Current() const { return states_[size_t(cur_)]; }
    bool Busy() const { return busy_; }
    const Duration& ItemDuration() const { return duration_; }

    // Writes the current record into the item.
    void ApplyToItem();
    // 0 or E_FAIL after showing string 33 (pulldown with a first frame at 00:00:00:00).
    HRESULT CheckPulldownTimecode();
    // Item to controls (opening, "Load...", import).
    void UpdateControls();
    // The reference timecode fields (1034-1037) as a packed timecode, and setting them (what the
    // dialog answers to a timecode field's query and set messages). Setting stores xe_ref_tc.
    uint32_t TimecodeQuery() const;
    void TimecodeSet(uint32_t tc);

  protected:
    void OnInit() override;
    void OnCommand(int id) override;
    void OnChange(int id) override;
    void OnSelection(int id) override;
    void OnFocusLost(int id) override;
    bool OnSpin(int id, int delta) override;
    void OnMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;

  private:
    OutputModeState& Cur() { return states_[size_t(cur_)]; }
    void Declare();
    void RefreshControls();
    void ShowPane();
    void ElementaryLayout();
    void SystemLayout();
    void ShowRates();
    void ShowAudio();
    void MpegAudioControls();
    void PcmControls();
    // The audio name takes the extension of the record's format (encoder dialog only).
    void AudioNameFollowsFormat();
    void RefreshPulldown();
    void ExtrasOff();
    void ExtrasShown();
    void RefreshSizes();
    void RefreshAudioSize();
    void RefreshExtensions();
    void SelectRadio(int first, int count, int id);
    void ShowNumber(int id, int64_t value);
    void ShowSize(int field);
    void RateTyped(int field);
    void SizeTyped(int field, uint64_t typed);
    void ChooseMode(int mode);
    void ShowTimecode(uint32_t tc);
    void BrowseName(int button);
    void AreaSetting();
    void ImportParams();
    void ExportParams();
    void ReportFileFault(const std::string& path, const std::string& what);
    void NameTyped(int id);
    void FileBox(int id);
    void ShowFormat();
    std::u16string Name(int edit) const;
    void SetName(int edit, const std::u16string& name);
    uint64_t VideoUnit() const;

    bool encoder_;
    JobItem& item_;
    bool lock_;
    bool key_frame_;
    SettingPorts& ports_;
    OutputExtensions ext_;
    int initial_frate_;
    int initial_sample_freq_;
    OutputModeStates states_;
    int cur_ = kModeMpeg2;
    bool busy_ = false;
    Duration duration_;
    std::set<int> modified_;  // edits typed into since they last lost the focus
};

template <class T>
class Csetting : public SettingDialog {
  public:
    using SettingDialog::SettingDialog;
};

// "Encoder setting" on a job item; lock: frame rate and sampling rate are the caller's.
class Csetting1 final : public Csetting<Csetting1> {
  public:
    Csetting1(JobItem& item, bool lock, bool key_frame, SettingPorts& ports, OutputExtensions ext)
        : Csetting(true, item, lock, key_frame, ports, std::move(ext)) {}
};

// "Template setting" on an item made from a template.
class Csetting2 final : public Csetting<Csetting2> {
  public:
    Csetting2(JobItem& item, SettingPorts& ports, OutputExtensions ext)
        : Csetting(false, item, false, false, ports, std::move(ext)) {}
};

// Digits of a text in order, every other character skipped (wrapping, as typed numbers are read).
uint32_t ParseDigits(std::u16string_view text);
uint64_t ParseDigits64(std::u16string_view text);
// A number with a thousands separator (0: none).
std::u16string GroupDigits(uint64_t value, char16_t separator);

}  // namespace settings
