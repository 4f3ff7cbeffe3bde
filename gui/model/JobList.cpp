/*
 * Keeps the rows of the job list with their column texts, selection and focus, and turns user
 * actions into calls on the ItemApi. A row owns its item handle: Insert takes it over, and
 * DeleteSelected, CloseAll and the destructor give it back through CloseItem. The texts are a copy
 * taken from the item when a row is inserted or updated, so a change inside an item shows only
 * after Update. Loading and saving hand this object to the api, which works on the rows through
 * the JobListRows interface. Edits set the modified flag; a successful save, OpenInstead and
 * CloseAll clear it.
 */
#include "JobList.h"

#include <utility>

#include <cstdio>

#include "ListNames.h"
#include "platform/text.h"
#include "platform/ui/ports.h"

namespace nolw {

namespace {

// For numbers and times formatted here: ASCII is valid UTF-8, so the conversion keeps each
// character as it is.
std::u16string Ascii(const char* text) { return Utf8ToUtf16(text); }

// The file-name part of a path (after its last '/').
std::u16string FileNamePart(const std::u16string& path) {
    const size_t slash = path.rfind(u'/');
    // "/a/b/film.avi" gives "film.avi"; a path that ends in '/' gives an empty name.
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The pointer is to a literal, so it stays valid and is not freed. A column outside 0 to 5 gives
// empty text, not null.
const char16_t* ColumnHeader(int column) {
    static const char16_t* const kHeaders[kColumnCount] = {u"Title",    u"Files", u"Frames",
                                                           u"Duration", u"Video", u"Audio"};
    return column >= 0 && column < kColumnCount ? kHeaders[column] : u"";
}

ColumnLayout LayoutFromValues(const std::array<std::optional<uint32_t>, kColumnCount>& widths,
                              std::optional<uint32_t> order) {
    ColumnLayout layout;
    for (int i = 0; i < kColumnCount; ++i)
        if (widths[size_t(i)] && *widths[size_t(i)] != 0)
            layout.widths[size_t(i)] = *widths[size_t(i)];
    if (order) {
        std::array<int, kColumnCount> read{};
        unsigned seen = 0;
        for (int i = 0; i < kColumnCount; ++i) {
            // Position i sits in bits 4i to 4i+3, so 0x543210 reads as 0, 1, 2, 3, 4, 5. Bits
            // above the lowest 24 are ignored.
            read[size_t(i)] = int((*order >> (4 * i)) & 15);
            // An entry from 6 to 15 names no column and sets no bit, which makes the test below
            // fail.
            if (read[size_t(i)] < kColumnCount) seen |= 1u << read[size_t(i)];
        }
        // Six entries can fill all six bits (63) only when no column repeats. 0x543200 names
        // column 0 twice and leaves bit 1 clear, so the default order stays.
        if (seen == (1u << kColumnCount) - 1) layout.order = read;
    }
    return layout;
}

// The reverse of the unpacking in LayoutFromValues: {1, 0, 2, 3, 4, 5} becomes 0x543201.
uint32_t OrderValue(const std::array<int, kColumnCount>& order) {
    uint32_t value = 0;
    for (int i = 0; i < kColumnCount; ++i) value |= uint32_t(order[size_t(i)] & 15) << (4 * i);
    return value;
}

// Hours, minutes and seconds come from `tc` in both forms. With 1, 2, 3 and frame 4 in `tc` and
// `msec` 45 the text is "01:02:03:04" or "01:02:03.045".
std::u16string DurationText(const TimeCode& tc, uint32_t msec, bool as_timecode) {
    char text[64];
    if (as_timecode)
        std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", tc.h, tc.m, tc.s, tc.f);
    else
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03u", tc.h, tc.m, tc.s, msec % 1000);
    return Ascii(text);
}

// There are two thresholds: the row commands need one row, Up and Down need two. From 0 to 1 four
// commands go on, from 0 to 3 all six, from 3 to 1 only Up and Down go off, and from 3 to 2 the
// map is empty.
std::map<int, bool> ToolbarChanges(int before, int after) {
    std::map<int, bool> changes;
    if (before == 0 && after > 0) {
        for (int id : {kCmdSetting, kCmdCopy, kCmdDelete, kCmdEncode}) changes[id] = true;
        if (after > 1) changes[kCmdUp] = changes[kCmdDown] = true;
    } else if (before > 0 && after == 0) {
        for (int id : {kCmdSetting, kCmdCopy, kCmdDelete, kCmdUp, kCmdDown, kCmdEncode})
            changes[id] = false;
    } else if (before > 1 && after == 1) {
        changes[kCmdUp] = changes[kCmdDown] = false;
    } else if (before == 1 && after > 1) {
        changes[kCmdUp] = changes[kCmdDown] = true;
    }
    return changes;
}

// The api gets this object's address here and is called again in the destructor, so it must
// outlive the list.
JobList::JobList(ItemApi& api) : api_(api) { api_.ShowList(this, true); }

// The list is withdrawn from the api before its items are closed, so the api is not left showing
// rows whose items are gone.
JobList::~JobList() {
    api_.ShowList(this, false);
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it)
        if (it->item) api_.CloseItem(it->item);
}

// Only the type of the handle changes; the row still owns the item, and the caller must not close
// it.
JobItem* JobList::RowItem(int row) {
    if (row < 0 || row >= RowCount()) return nullptr;
    return reinterpret_cast<JobItem*>(rows_[size_t(row)].item);
}

// The texts passed in are ignored: Insert asks the item for its own, so a loaded row is filled
// just like an added one.
void JobList::InsertRow(int row, JobItem* item, const JobRowTexts&) {
    Insert(reinterpret_cast<NolItem>(item), row);
}

void JobList::Fill(Row& row) {
    NolItem item = row.item;
    TimeCode tc{};
    uint32_t msec = 0;
    // One call serves two columns: it returns the frame count and fills `tc` and `msec` for the
    // duration.
    const uint32_t frames = api_.VideoLength(item, tc, msec);
    row.texts[kColTitle] = api_.Title(item);
    row.texts[kColFiles] = Ascii(std::to_string(api_.ClipCount(item)).c_str());
    row.texts[kColFrames] = api_.FrameCountText(frames);
    row.texts[kColDuration] = DurationText(tc, msec, api_.TimecodeDurations());
    row.texts[kColVideo] = api_.VideoSummary(item).substr(0, 128);
    row.texts[kColAudio] = api_.AudioSummary(item).substr(0, 128);
}

void JobList::Insert(NolItem item, int index) {
    // An index outside the list means the end, so the item always gets a row and an owner.
    if (index < 0 || index > RowCount()) index = RowCount();
    Row row;
    row.item = item;
    Fill(row);
    rows_.insert(rows_.begin() + index, std::move(row));
    // The focus stays with its row: focus 2 becomes 3 after an insert at 1 and stays 2 after one
    // at 3. No focus (-1) stays -1, as the index is at least 0 here.
    if (focus_ >= index) ++focus_;
}

void JobList::Update(int index) {
    if (index >= 0 && index < RowCount()) Fill(rows_[size_t(index)]);
}

void JobList::RefreshDurations() {
    // Read once, so all rows get the same form. Only the duration column is rewritten; the other
    // texts stay.
    const bool as_timecode = api_.TimecodeDurations();
    for (int i = RowCount() - 1; i >= 0; --i) {
        TimeCode tc{};
        uint32_t msec = 0;
        api_.VideoLength(rows_[size_t(i)].item, tc, msec);
        rows_[size_t(i)].texts[kColDuration] = DurationText(tc, msec, as_timecode);
    }
}

// Starts in lower case and ends without a full stop because CopySelected sets it inside a
// sentence.
std::u16string JobList::FullText() {
    return u"the list already holds " + Ascii(std::to_string(kEncodeListMaxItems).c_str()) +
           u" items, as many as a list can hold";
}

bool JobList::AddFile(const std::u16string& path, HWND parent) {
    // Cleared first, so that LastRefusal and LastCause speak of this call only. A false result
    // alone does not mean failure: an appended list gives false too.
    last_refusal_.clear();
    last_cause_.clear();
    const std::u16string name = FileNamePart(path);
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos && name.substr(dot + 1) == api_.ListExtension()) {
        // Goes to LoadItems directly and not through LoadList, so the list keeps its own file name
        // and counts as changed. The limit on items is not tested here.
        if (api_.LoadItems(*this, path)) SetModified(true);
        return false;
    }
    if (Full()) {
        last_cause_ = FullText();
        failed_files_.push_back({path, u"", last_cause_});
        return false;
    }
    // Refused before any reader opens it: a list saved later could not hold the name as one line.
    if (std::u16string why = NameLineRefusal(path); !why.empty()) {
        last_cause_ = std::move(why);
        failed_files_.push_back({path, u"", last_cause_});
        return false;
    }
    // A name without a dot never reaches CreateItem. Its refusal is left empty below, since
    // ItemRefusal would still speak of an earlier file.
    NolItem item = dot == std::u16string::npos ? nullptr : api_.CreateItem(parent, path);
    if (!item) {
        last_refusal_ = dot == std::u16string::npos ? u"" : api_.ItemRefusal();
        failed_files_.push_back({path, last_refusal_, u""});
        return false;
    }
    Insert(item, RowCount());
    SetModified(true);
    return true;
}

std::vector<JobList::FailedFile> JobList::TakeFailedFiles() {
    // The member is left empty, so each failed file is handed out once.
    return std::exchange(failed_files_, {});
}

bool JobList::LoadList(const std::u16string& path) {
    const int before = RowCount();
    // On failure the name and the modified flag stay as they were.
    if (!api_.LoadItems(*this, path)) return false;
    // A list opened into an empty job list is that list, items or none (its name in the
    // title); one added to rows already there names it only when it brought rows.
    if (RowCount() > before || before == 0) {
        list_file_ = path;
        SetModified(false);
    }
    return true;
}

bool JobList::OpenInstead(const std::u16string& path) {
    // Read aside first: the rows on screen go only for a list that was read whole.
    JobList read(api_);
    if (!read.LoadList(path)) return false;
    // CloseAll also clears the name and the flag, so both are set after it.
    CloseAll();
    // The handles move over and `read` is left without rows. If it kept them, its destructor would
    // close the items this list now holds.
    rows_ = std::exchange(read.rows_, {});
    for (Row& row : rows_) row.selected = false;
    focus_ = -1;
    list_file_ = path;
    SetModified(false);
    return true;
}

bool JobList::SaveTo(const std::u16string& path) {
    // A failed save keeps the old name and the modified flag, so the changes still count as
    // unsaved.
    if (!api_.SaveItems(*this, path)) return false;
    list_file_ = path;
    SetModified(false);
    return true;
}

void JobList::CloseAll() {
    for (int i = RowCount() - 1; i >= 0; --i)
        if (rows_[size_t(i)].item) api_.CloseItem(rows_[size_t(i)].item);
    rows_.clear();
    focus_ = -1;
    list_file_.clear();
    SetModified(false);
}

bool JobList::EditSettings(int row, HWND parent) {
    if (row < 0 || row >= RowCount()) return false;
    // When Setting returns false, the texts and the modified flag are left alone.
    if (!api_.Setting(parent, rows_[size_t(row)].item)) return false;
    Update(row);
    SetModified(true);
    return true;
}

bool JobList::DeleteSelected() {
    int last_deleted = -1;
    // Runs backwards so that erasing a row does not shift the ones still to be visited;
    // `last_deleted` ends as the topmost deleted index.
    for (int i = RowCount() - 1; i >= 0; --i) {
        if (!rows_[size_t(i)].selected) continue;
        if (rows_[size_t(i)].item) api_.CloseItem(rows_[size_t(i)].item);
        rows_.erase(rows_.begin() + i);
        last_deleted = i;
    }
    if (last_deleted < 0) return false;
    focus_ = -1;
    if (RowCount() > 0) {
        // The topmost deleted index now names the first surviving row below it. Of five rows,
        // deleting 1 and 2 selects the former row 3; deleting 3 and 4 leaves index 3 past the end,
        // so row 2 is selected.
        const int next = last_deleted < RowCount() ? last_deleted : RowCount() - 1;
        rows_[size_t(next)].selected = true;
        focus_ = next;
    }
    // Deleted rows are a change of the list: closing asks to save it.
    SetModified(true);
    return true;
}

bool JobList::MoveSelected(int step) {
    const std::vector<int> selected = SelectedRows();
    if (selected.empty()) return false;
    // With several rows selected only the topmost moves.
    const int r = selected.front();
    const int other = r + step;
    if (other < 0 || other >= RowCount()) return false;
    // Item and texts travel together, so neither row needs filling again. The flags are not
    // swapped but set below, so the selection follows the moved item.
    std::swap(rows_[size_t(r)].item, rows_[size_t(other)].item);
    std::swap(rows_[size_t(r)].texts, rows_[size_t(other)].texts);
    rows_[size_t(r)].selected = false;
    rows_[size_t(other)].selected = true;
    focus_ = other;
    // A new order is a change of the list: closing asks to save it.
    SetModified(true);
    return true;
}

bool JobList::CopySelected() {
    const std::vector<int> selected = SelectedRows();
    if (selected.empty()) return false;
    // Tested before CopyItem, so there is never a copy without a row to own it.
    if (Full()) {
        nolui::MessageBox(nullptr, u"The item is not copied: " + FullText() + u".", u"",
                          MB_OK | MB_ICONWARNING);
        return false;
    }
    const int r = selected.front();
    NolItem copy = api_.CopyItem(rows_[size_t(r)].item);
    if (!copy) return false;
    SetModified(true);
    // The copy goes directly below its original, not to the end of the list, and the original
    // stays selected.
    Insert(copy, r + 1);
    return true;
}

void JobList::Select(int row, bool on) {
    if (row >= 0 && row < RowCount()) rows_[size_t(row)].selected = on;
}

void JobList::SelectOnly(int row) {
    // A row outside the list, such as -1, clears the selection but leaves the focus where it was.
    for (int i = 0; i < RowCount(); ++i) rows_[size_t(i)].selected = i == row;
    if (row >= 0 && row < RowCount()) focus_ = row;
}

// The indices come in ascending order; MoveSelected and CopySelected rely on this to take the
// topmost row from the front.
std::vector<int> JobList::SelectedRows() const {
    std::vector<int> rows;
    for (int i = 0; i < int(rows_.size()); ++i)
        if (rows_[size_t(i)].selected) rows.push_back(i);
    return rows;
}

std::map<int, bool> JobList::EditMenuStates() const {
    const std::vector<int> selected = SelectedRows();
    const size_t s = selected.size();
    std::map<int, bool> states;
    for (int id : {kCmdEncodeSelected, kCmdPlayback, kCmdDelete}) states[id] = s >= 1;
    for (int id : {kCmdSetting, kCmdProperty, kCmdCopy, kCmdEditList}) states[id] = s == 1;
    // The count is tested first, so selected[0] is not read from an empty vector. With three rows
    // and row 0 selected, Up is off and Down is on.
    states[kCmdUp] = s == 1 && selected[0] != 0;
    states[kCmdDown] = s == 1 && selected[0] != int(rows_.size()) - 1;
    states[kCmdAdd] = true;
    return states;
}

void JobList::SetModified(bool modified) { modified_ = modified; }

std::u16string JobList::FrameTitle() const {
    std::u16string title = api_.ProductTitle() + u" -- ";
    title += list_file_.empty() ? std::u16string(u"noname") : FileNamePart(list_file_);
    if (modified_) title += u" *";
    return title;
}

}  // namespace nolw
