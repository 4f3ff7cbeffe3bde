// The job list: one row per job item of the application library, with its six column texts,
// the selection and the focus row, the current list file, the modified flag and the frame
// title, and the states of the commands that follow the list. The list view shows it; the
// encode list functions read and fill it through JobListRows.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "EncodeList.h"
#include "NolLumo.h"

namespace nolw {

// What the job list needs of the application library's C API. The program forwards to the
// library; tests record the calls.
class ItemApi {
  public:
    virtual ~ItemApi() = default;
    virtual NolItem CreateItem(HWND parent, const std::u16string& path) = 0;
    // What the library said of the last CreateItem that gave no item (empty: nothing).
    virtual std::u16string ItemRefusal() { return {}; }
    virtual void CloseItem(NolItem item) = 0;
    virtual NolItem CopyItem(NolItem item) = 0;  // null when it failed
    virtual std::u16string Title(NolItem item) = 0;
    virtual int ClipCount(NolItem item) = 0;
    // Frame count; the length as a timecode (hours, minutes and seconds in both forms) and its
    // millisecond part.
    virtual uint32_t VideoLength(NolItem item, TimeCode& tc, uint32_t& msec) = 0;
    virtual std::u16string VideoSummary(NolItem item) = 0;
    virtual std::u16string AudioSummary(NolItem item) = 0;
    virtual bool LoadItems(JobListRows& list, const std::u16string& path) = 0;
    virtual bool SaveItems(JobListRows& list, const std::u16string& path) = 0;
    virtual bool Setting(HWND parent, NolItem item) = 0;
    virtual bool Encode(HWND parent, NolItem item) = 0;
    // What the encodes since the last call found that no one asked about, one sentence a line
    // (empty: nothing); forgets it.
    virtual std::u16string RunFindings() { return {}; }
    // Before a run of `items` (of the list in `list_file`, may be empty) starts: true for each
    // item that must not run because an output of it is a file the run reads or another item
    // writes; the library reports why.
    virtual std::vector<bool> CheckOutputs(const std::vector<NolItem>& items,
                                           const std::u16string& list_file) {
        (void)list_file;
        return std::vector<bool>(items.size(), false);
    }
    // What the last CheckOutputs said of each item it refused, naming both files.
    virtual std::vector<std::string> CheckRefusals() { return {}; }
    // Once the session's first items are in the list (of `list_file`, may be empty): the log is
    // written from now on unless it is one of their files.
    // Before every later run too (`named`: the files it was given that gave no item): a log
    // that is one of its files is left for good, its lines going to standard output.
    virtual void SettleLog(const std::vector<NolItem>& items, const std::u16string& list_file,
                           const std::vector<std::u16string>& named = {}) {
        (void)items;
        (void)list_file;
        (void)named;
    }
    // A run whose files are not known yet is being read: the log keeps its lines until the next
    // SettleLog or CheckOutputs.
    virtual void HoldLog() {}
    virtual bool EditList(HWND parent, NolItem item) = 0;
    virtual void ShowProperty(HWND parent, NolItem item) = 0;
    virtual bool Playback(HWND parent, NolItem item) = 0;
    // The end of a list run (sound, power-off), with the frame window.
    virtual void FinishedEncoding(HWND frame) = 0;
    // The source file chooser; false when cancelled.
    virtual bool ChooseVideoFile(HWND parent, std::u16string& path) = 0;
    // Decimal text with the user's thousands separator.
    virtual std::u16string FrameCountText(uint32_t frames) = 0;
    virtual std::u16string ListExtension() = 0;  // the encode list extension, without '.'
    virtual std::u16string ProductTitle() = 0;
    virtual bool TimecodeDurations() = 0;  // Duration column as a timecode
    // The remembered folder of one kind of file dialog ("EclDir"; empty: the system's choice)
    // and storing a new one after a dialog's OK.
    virtual std::u16string LastFolder(const char* kind) = 0;
    virtual void RememberFolder(const char* kind, const std::u16string& folder) = 0;
    // A list is shown from its making to its end (true, then false): no save a window offers
    // writes its file or its items' sources.
    virtual void ShowList(JobListRows* list, bool shown) {
        (void)list;
        (void)shown;
    }
    // Before `list` is saved as `path` by Save or Save As (Save As's dialog asked before a file
    // is replaced; the list's own name needs no question): false when the name is refused, a file
    // the shown lists read or that no door writes (said in a box).
    virtual bool AgreeToSave(HWND owner, const std::u16string& path, JobListRows* list) {
        (void)owner;
        (void)path;
        (void)list;
        return true;
    }
};

// Command ids that follow the list.
enum CommandId : int {
    kCmdEncode = 32769,
    kCmdAdd = 32774,
    kCmdProperty = 32775,
    kCmdSetting = 32778,
    kCmdUp = 32779,
    kCmdDown = 32780,
    kCmdEditList = 32781,
    kCmdEncodeSelected = 32785,
    kCmdPlayback = 32788,
    kCmdDelete = 57632,
    kCmdCopy = 57634,
};

inline constexpr int kColumnCount = 6;
enum Column { kColTitle, kColFiles, kColFrames, kColDuration, kColVideo, kColAudio };

// Widths and display order of the columns (order[i] is the column shown at position i).
struct ColumnLayout {
    std::array<uint32_t, kColumnCount> widths{132, 45, 70, 100, 200, 150};
    std::array<int, kColumnCount> order{0, 1, 2, 3, 4, 5};
};
const char16_t* ColumnHeader(int column);
// The layout from stored values: a missing or zero width keeps its default; an order value whose
// six entries are not each column once keeps the creation order.
ColumnLayout LayoutFromValues(const std::array<std::optional<uint32_t>, kColumnCount>& widths,
                              std::optional<uint32_t> order);
// The order as one stored value (four bits per position).
uint32_t OrderValue(const std::array<int, kColumnCount>& order);

// The Duration column: "hh:mm:ss:ff", or "hh:mm:ss.mmm" with `msec` the millisecond part.
std::u16string DurationText(const TimeCode& tc, uint32_t msec, bool as_timecode);

// Toolbar states after the row count went from `before` to `after` (id → enabled); only the
// states that change are listed.
std::map<int, bool> ToolbarChanges(int before, int after);

class JobList final : public JobListRows {
  public:
    struct Row {
        NolItem item = nullptr;
        std::array<std::u16string, kColumnCount> texts;
        bool selected = false;
    };

    explicit JobList(ItemApi& api);
    ~JobList();
    JobList(const JobList&) = delete;
    JobList& operator=(const JobList&) = delete;

    // JobListRows (the encode list functions).
    int RowCount() override { return int(rows_.size()); }
    JobItem* RowItem(int row) override;
    void InsertRow(int row, JobItem* item, const JobRowTexts& texts) override;
    std::u16string ListPath() override { return list_file_; }

    const Row& At(int row) const { return rows_.at(size_t(row)); }
    const std::vector<Row>& Rows() const { return rows_; }

    // Rows.
    void Insert(NolItem item, int index);  // takes over the item
    void Update(int index);                // texts again from the item
    void RefreshDurations();
    // A file from the command line, a drop or Add: an encode list (by extension) is appended;
    // another file becomes an item (with the setting dialog when `parent` is given). True when
    // an item was added. A full list adds nothing: the file is a failed file with that cause.
    bool AddFile(const std::u16string& path, HWND parent = nullptr);
    // The files AddFile could not make an item of since the last call (in the order tried), each
    // with what the library said of it (empty: nothing).
    struct FailedFile {
        std::u16string path;
        std::u16string refusal;
        std::u16string cause;  // the list's own reason (the list is full); empty: ask the file
    };
    std::vector<FailedFile> TakeFailedFiles();
    // A name that was not taken at all (`cause` says why) joins the failed files.
    void AddFailedFile(const std::u16string& path, const std::u16string& cause) {
        failed_files_.push_back({path, u"", cause});
    }
    // What the library said of the last file AddFile could not make an item of.
    const std::u16string& LastRefusal() const { return last_refusal_; }
    // The list's own reason the last file was not added (empty: none, ask the file).
    const std::u16string& LastCause() const { return last_cause_; }
    // A list holds at most as many items as an encode list may hold, so that every list the
    // program writes loads back whole.
    bool Full() const { return rows_.size() >= kEncodeListMaxItems; }
    static std::u16string FullText();
    bool LoadList(const std::u16string& path);
    // File ▸ Open: the list at `path` takes the place of the rows, and its name the list's. A list
    // that cannot be opened (refused, or read in part) leaves the rows, the name and the modified
    // flag as they were. True when it was opened.
    bool OpenInstead(const std::u16string& path);
    bool SaveTo(const std::u16string& path);
    void CloseAll();
    bool EditSettings(int row, HWND parent);
    // Deletes the selected rows (closing their items); true when any went.
    bool DeleteSelected();
    // Moves the one selected row up or down by one; true when it moved.
    bool MoveSelected(int step);
    // Appends a copy of the first selected row; true when it was copied. A full list says so in a
    // box and copies nothing.
    bool CopySelected();

    // Selection and focus.
    void Select(int row, bool on);
    void SelectOnly(int row);
    std::vector<int> SelectedRows() const;
    int FocusRow() const { return focus_; }
    void SetFocusRow(int row) { focus_ = row; }
    // Edit menu states for the current selection (id → enabled; Add always enabled).
    std::map<int, bool> EditMenuStates() const;

    // The list file, the modified flag and the frame title.
    const std::u16string& ListFile() const { return list_file_; }
    bool Modified() const { return modified_; }
    void SetModified(bool modified);
    std::u16string FrameTitle() const;

  private:
    void Fill(Row& row);
    ItemApi& api_;
    std::vector<Row> rows_;
    int focus_ = -1;
    std::u16string list_file_;
    bool modified_ = false;
    std::vector<FailedFile> failed_files_;
    std::u16string last_refusal_;
    std::u16string last_cause_;
};

}  // namespace nolw
