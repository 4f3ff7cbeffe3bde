// EditList.cpp - the edit list's rules: rows of clip copies, adding from files and folders,
// moving, copying, deleting, the context menus, OK, and the stored layout.
#include "EditList.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "ListNames.h"
#include "SettingDialog.h"
#include "TemplateStore.h"
#include "TimeBase.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace clips {

namespace fs = std::filesystem;

namespace {

// Keeps an editable list of clip copies beside the rows that show them, and gives the copies back
// to the job item only on OK. Files from a drop or the chooser pass through AddClip, which either
// appends a complete clip or records a refusal that ReportRefused later shows with the others in
// one message. Row i of the list control always belongs to clips_[i], so each insertion, move and
// removal changes both. The column and window layout is stored in the registry separately from the
// clips.
constexpr const char* kLayoutValues[] = {"list2 pos (top)", "list2 pos (left)",
                                         "list2 pos (bottom)", "list2 pos (right)"};

// Eight digits with leading zeros, as error codes are usually written: REGDB_E_CLASSNOTREG gives
// "0x80040154", which fits the buffer.
std::u16string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return Utf8ToUtf16(text);
}

// The test keeps a folder such as "/" from producing a doubled slash.
std::u16string Joined(const std::u16string& folder, const std::u16string& name) {
    if (!folder.empty() && folder.back() == u'/') return folder + name;
    return folder + u"/" + name;
}

// The files of a folder, one level deep, sorted by name; hidden (dot) files and sub-folders
// are left out.
std::vector<std::u16string> FolderFiles(const std::u16string& folder) {
    std::vector<std::u16string> names;
    std::error_code ec;
    // The error code forms are used so that an unreadable folder throws nothing. An error ends the
    // loop, and the names found up to then are still returned.
    for (fs::directory_iterator it(fs::path(Utf16ToUtf8(folder)), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // A separate error code, so that one entry whose kind cannot be read is skipped without
        // ending the whole walk.
        std::error_code kind_ec;
        if (it->is_directory(kind_ec) || kind_ec) continue;
        names.push_back(Utf8ToUtf16(name));
    }
    // Directory iteration has no defined order; sorting makes the clips arrive in the same order
    // each time.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// ---- Stored layout ----

EditListLayout LoadEditListLayout() {
    // Starts from the defaults, and each stored part replaces its default only when it is present
    // and plausible.
    EditListLayout layout;
    for (int i = 0; i < kColumnCount; ++i) {
        DWORD width = 0;
        const std::string name = "list2 col wid " + std::to_string(i);
        // Widths from 1 to 9999 are taken. Zero counts as not stored, which fits the saving side,
        // where a negative width is written as 0.
        if (RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, name.c_str(), &width) == 0 &&
            width != 0 && width < 10000)
            layout.widths[i] = static_cast<int>(width);
    }
    DWORD order = 0;
    if (RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "list2 order", &order) == 0) {
        std::array<int, kColumnCount> columns{};
        std::array<bool, kColumnCount> seen{};
        bool valid = true;
        for (int i = 0; i < kColumnCount; ++i) {
            // Each column takes four bits, the lowest first: a low byte of 0x01 gives order[0] = 1
            // and order[1] = 0. The range test below must come before the look into seen, since
            // four bits can hold up to 15.
            columns[i] = static_cast<int>((order >> (4 * i)) & 15);
            // A stored order that is not a permutation of the columns is ignored.
            if (columns[i] >= kColumnCount || seen[columns[i]])
                valid = false;
            else
                seen[columns[i]] = true;
        }
        if (valid) layout.order = columns;
    }
    DWORD values[4];
    // Reading stops at the first missing value, which leaves the rest of the array unset. That is
    // why it is used only when all four were found.
    bool all = true;
    for (int i = 0; i < 4; ++i)
        all = all &&
              RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, kLayoutValues[i], &values[i]) == 0;
    if (all) {
        // The values are stored as top, left, bottom, right while the rectangle starts with left,
        // hence the crossed indexes.
        const WindowRect rect{static_cast<int32_t>(values[1]), static_cast<int32_t>(values[0]),
                              static_cast<int32_t>(values[3]), static_cast<int32_t>(values[2])};
        // An empty or inverted rectangle is ignored and the window keeps its default place.
        if (rect.right > rect.left && rect.bottom > rect.top) layout.window = rect;
    }
    return layout;
}

void SaveEditListColumns(const std::array<int, kColumnCount>& widths,
                         const std::optional<std::array<int, kColumnCount>>& order) {
    // Without an order the stored one stays as it was; only the widths are written.
    if (order) {
        DWORD value = 0;
        for (int i = 0; i < kColumnCount; ++i)
            value |= static_cast<DWORD>((*order)[i] & 15) << (4 * i);
        RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "list2 order", value);
    }
    for (int i = 0; i < kColumnCount; ++i) {
        const std::string name = "list2 col wid " + std::to_string(i);
        RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, name.c_str(),
                    static_cast<DWORD>(std::max(widths[i], 0)));
    }
}

void SaveEditListWindow(const WindowRect& rect) {
    // A window that starts left of or above the origin is not stored, so the last good position
    // survives.
    if (rect.top < 0 || rect.left < 0) return;
    const int32_t values[4] = {rect.top, rect.left, rect.bottom, rect.right};
    for (int i = 0; i < 4; ++i)
        RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, kLayoutValues[i],
                    static_cast<DWORD>(values[i]));
}

// ---- The dialog ----

CList2::CList2(JobItem& item, ClipFiles& files, EditListHost& host, EditListOptions options)
    : DialogModel(item.title), item_(item), files_(files), host_(host), options_(options) {
    nolui::ControlState& list = Add(kClipRows, nolui::ControlKind::kListView);
    list.multi_select = true;
    list.columns = {u"Filename", u"Length", u"In", u"Out", u"Audio"};
    Add(IDOK, nolui::ControlKind::kPushButton, u"OK");
    Add(IDCANCEL, nolui::ControlKind::kPushButton, u"Cancel");
    // Each clip is copied, so edits made in the dialog do not reach the item before OK. An item
    // without a clip list simply shows no rows.
    if (const std::vector<SourceClip>* clips = item.Clips()) {
        for (const SourceClip& clip : *clips)
            InsertRow(std::make_unique<SourceClip>(clip), static_cast<int>(clips_.size()));
    }
}

CList2::~CList2() = default;

// Remembers the setting as it was at opening; OK compares against it to decide whether to write
// the registry.
void CList2::OnInit() { view_ds_at_open_ = MoviePlay(); }

std::vector<std::u16string> CList2::Cells(const SourceClip& clip) const {
    const char16_t sep = options_.separator;
    auto frames = [&](uint64_t ticks) {
        return settings::GroupDigits(ItemTimeToFrames(item_, ticks), sep);
    };
    // The length column shows the whole source, not the span between the in and out points, so
    // trimming changes only the other two columns.
    const uint64_t length = ScaleToTicks(clip.vid.duration.num, clip.vid.duration.den);
    std::u16string audio;
    if (clip.aud.path[0]) audio = FileNamePart(clip.aud.path);
    return {FileNamePart(clip.vid.path), frames(length), frames(clip.vid.in_p),
            frames(clip.vid.out_p), audio};
}

void CList2::InsertRow(std::unique_ptr<SourceClip> clip, int index) {
    // An index out of range, such as the -1 that AddClip passes, means the end of the list.
    if (index < 0 || index > static_cast<int>(clips_.size()))
        index = static_cast<int>(clips_.size());
    // A copy of the rows is changed and set as a whole, while the clip goes in at the same index,
    // which keeps both lists in step.
    std::vector<nolui::ControlRow> rows = Control(kClipRows).rows;
    nolui::ControlRow row;
    row.cells = Cells(*clip);
    rows.insert(rows.begin() + index, row);
    clips_.insert(clips_.begin() + index, std::move(clip));
    // Read before the rows are replaced. With the focus on row 2 and an insertion at 1, the
    // focused clip is found at row 3 afterwards.
    const int focus = Selection(kClipRows);
    SetRows(kClipRows, std::move(rows));
    // The rows' marks travel with them; so does the focused row when it is marked.
    if (focus >= index && Control(kClipRows).rows[focus + 1].selected)
        SetRowSelected(kClipRows, focus + 1, true);
}

// Only the cell texts are set, so the row's mark is left alone. The row must exist in both lists.
void CList2::RefreshRow(int row) {
    const std::vector<std::u16string> cells = Cells(*clips_[row]);
    for (int c = 0; c < kColumnCount; ++c) SetCell(kClipRows, row, c, cells[c]);
}

std::vector<int> CList2::SelectedRows() const {
    std::vector<int> rows;
    const nolui::ControlState& list = Control(kClipRows);
    for (size_t i = 0; i < list.rows.size(); ++i)
        if (list.rows[i].selected) rows.push_back(static_cast<int>(i));
    return rows;
}

int CList2::FirstSelected() const {
    const std::vector<int> rows = SelectedRows();
    return rows.empty() ? -1 : rows.front();
}

void CList2::SelectOnly(int row) { SetSelection(kClipRows, row); }

// Nothing is shown yet: the callers add all their files first and then report once, so a large
// drop does not open a box per file.
void CList2::Refuse(const std::u16string& path, const std::u16string& reason) {
    refused_.push_back((path.empty() ? std::u16string(u"(no name)") : path) + u": " + reason);
}

void CList2::ReportRefused() {
    if (refused_.empty()) return;
    std::u16string text = u"These files were not added:";
    for (const std::u16string& line : refused_) text += u"\n" + line;
    // Emptied before the box opens, so that the next batch starts with no old lines.
    refused_.clear();
    nolui::MessageBox(Window(), text, Caption(), MB_OK | MB_ICONWARNING);
}

bool CList2::AddClip(const std::u16string& path) {
    auto clip = std::make_unique<SourceClip>();
    clip->Clear();
    // Only the name is searched for a dot: "/a.b/clip" is refused although its folder has one.
    // Without an extension no importer could be looked up.
    if (FileNamePart(path).find(u'.') == std::u16string::npos) {
        Refuse(path, u"the name has no extension");
        return false;
    }
    if (const std::u16string why = NameLineRefusal(path); !why.empty()) {
        Refuse(VisibleName(path), why);
        return false;
    }
    if (path.size() >= static_cast<size_t>(kClipPathChars)) {
        // A path cut to the record's room would name another file.
        Refuse(path, u"the path is longer than " + Utf8ToUtf16(std::to_string(kClipPathChars - 1)) +
                         u" characters");
        return false;
    }
    {
        // Judged before its importer opens it: a FIFO or a device would hold the open for good.
        std::error_code ec;
        // If the status itself cannot be read, the file is not refused here and the importer steps
        // below decide.
        const fs::file_status status = fs::status(fs::path(Utf16ToUtf8(path)), ec);
        if (!ec && fs::exists(status) && !fs::is_regular_file(status) &&
            !fs::is_directory(status)) {
            Refuse(path,
                   u"it is not a regular file (a FIFO, a socket or a device cannot be a "
                   u"source)");
            return false;
        }
    }
    SetClipPath(clip->vid.path, &clip->vid.name_ofs, path.data(), path.size());
    if (FAILED(files_.ImporterClass(path, &clip->vid.guid))) {
        Refuse(path, u"no importer is registered for its extension");
        return false;
    }
    const HRESULT hr = files_.FileInfo(clip->vid.guid, path, &clip->vid, &clip->aud);
    if (FAILED(hr)) {
        Refuse(path, u"its importer cannot read it (" + Hex(hr) + u")");
        return false;
    }
    // Rate and length are fractions, and a zero denominator would leave the later time
    // calculations without a valid divisor.
    if (clip->vid.frate.num == 0 || clip->vid.frate.den == 0 || clip->vid.duration.den == 0) {
        Refuse(path, u"its importer gives no frame rate or length");
        return false;
    }
    // A preview player is optional: without one the clip is still added, with its player
    // identifier cleared.
    if (FAILED(files_.PlayerClass(path, &clip->vid.guid2))) clip->vid.guid2 = GUID{};
    // A new clip covers its whole source, from tick 0 to its duration converted to ticks.
    clip->vid.in_p = 0;
    clip->vid.offset = 0;
    clip->vid.out_p = ScaleToTicks(clip->vid.duration.num, clip->vid.duration.den);
    clip->ComputeTimes(0);
    // The row is added only now, after every check has passed, so a refused file leaves nothing
    // behind in the list.
    InsertRow(std::move(clip), -1);
    return true;
}

void CList2::DropFiles(const std::vector<std::u16string>& names) {
    for (const std::u16string& name : names) {
        switch (KindOfPath(name)) {
            case PathKind::kMissing:
                Refuse(name, u"GetFileAttributes() failed");
                break;
            case PathKind::kFolder:
                // Files inside a folder go through the same checks as files dropped directly, and
                // each refused one gets its own line in the report.
                for (const std::u16string& file : FolderFiles(name)) AddClip(Joined(name, file));
                break;
            case PathKind::kFile:
                AddClip(name);
                break;
        }
    }
    ReportRefused();
}

void CList2::AddWithDialog() {
    const std::u16string path = host_.ChooseVideoFile(Window());
    // An empty path means that nothing was chosen, which is not reported as a refusal.
    if (path.empty()) return;
    AddClip(path);
    ReportRefused();
}

void CList2::KeyDown(WPARAM key, bool ctrl) {
    if (key == 0x2E) DeleteSelected();  // Delete
    // Ctrl+A opens the chooser here; it does not select all rows.
    if (key == 'A' && ctrl) AddWithDialog();
}

void CList2::MenuCommand(int id) {
    switch (id) {
        case kCmdAdd:
            AddWithDialog();
            break;
        case kCmdTrim:
            // TrimRow indexes the clips directly, so the -1 of an empty selection must be stopped
            // here.
            if (FirstSelected() >= 0) TrimRow(FirstSelected());
            break;
        case kCmdUp:
            MoveBy(-1);
            break;
        case kCmdDown:
            MoveBy(1);
            break;
        case kCmdAudio:
            EditAudio();
            break;
        case kCmdCopy:
            CopyClip();
            break;
        case kCmdMoviePlay:
            ToggleMoviePlay();
            break;
    }
}

std::vector<MenuEntry> CList2::ContextMenu(int row) const {
    // A click outside the rows offers only adding. With rows under the pointer, moving, copying
    // and trimming need a single selection, and a clip at either end cannot move further that way.
    if (row < 0 || row >= static_cast<int>(clips_.size())) return {{kCmdAdd, u"&Add...", true}};
    const bool several = SelectedRows().size() >= 2;
    const bool first = row == 0, last = row == static_cast<int>(clips_.size()) - 1;
    return {{kCmdTrim, u"&Trimming...", !several},
            {kCmdAudio, u"Aud&io...", true},
            {0, u"", true},
            {kCmdUp, u"&Up", !several && !first},
            {kCmdDown, u"&Down", !several && !last},
            {kCmdAdd, u"&Add...", true},
            {0, u"", true},
            {kCmdCopy, u"&Copy", !several}};
}

void CList2::MoveBy(int delta) {
    const int from = FirstSelected();
    const int to = from + delta;
    // Both ends are tested: with nothing selected and a step down, from is -1 but to is 0, which
    // would pass on its own.
    if (from < 0 || to < 0 || to >= static_cast<int>(clips_.size())) return;
    // Only the owning pointers change places. The row texts are then rewritten and the mark is
    // moved by hand, so that repeated moves follow the same clip.
    std::swap(clips_[from], clips_[to]);
    SetRowSelected(kClipRows, from, false);
    RefreshRow(from);
    RefreshRow(to);
    SetRowSelected(kClipRows, to, true);
}

void CList2::CopyClip() {
    const int row = FirstSelected();
    if (row < 0) return;
    // The copy goes in at the original's index and pushes the original one row down; InsertRow
    // lets the mark travel with the original.
    InsertRow(std::make_unique<SourceClip>(*clips_[row]), row);
}

void CList2::DeleteSelected() {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) return;
    // Deleting from the bottom keeps the remaining indexes valid. With rows 1 and 3 marked,
    // removing 1 first would turn row 3 into row 2.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        clips_.erase(clips_.begin() + *it);
        RemoveRow(kClipRows, *it);
    }
    // The selection goes to the row that moved into the first gap, or to the new last row:
    // deleting the last of three rows gives min(2, 1) = 1.
    const int next = std::min(rows.front(), static_cast<int>(clips_.size()) - 1);
    SelectOnly(next);  // -1 with no rows left: no selection
}

void CList2::TrimRow(int row) {
    // The host works on the dialog's own copy of the clip. The row is refreshed whatever the
    // outcome, as no result is checked.
    host_.TrimClip(Window(), *clips_[row]);
    RefreshRow(row);
}

void CList2::EditAudio() {
    const int row = FirstSelected();
    if (row < 0) return;
    // The row is rewritten only when the host reports that the audio was accepted.
    if (host_.EditClipAudio(nolui::GetActiveWindow(), *clips_[row])) RefreshRow(row);
}

void CList2::ToggleMoviePlay() {
    if (options_.view_ds) *options_.view_ds = !*options_.view_ds;
}

void CList2::OnActivate(int id, int row) {
    // A marked row takes precedence over the activated one, which serves only when nothing is
    // marked.
    if (id == kClipRows && row >= 0) TrimRow(FirstSelected() >= 0 ? FirstSelected() : row);
}

void CList2::CopyRowsToItem() {
    std::vector<SourceClip>* clips = item_.Clips();
    if (!clips) return;
    // Resizing first drops surplus old clips or makes room for added ones; the assignments then
    // copy each record in row order.
    clips->resize(clips_.size());
    for (size_t i = 0; i < clips_.size(); ++i) (*clips)[i] = *clips_[i];
}

void CList2::OnCommand(int id) {
    if (id == IDOK) {
        // With the focus in the list and a row marked, OK opens trimming and does not close the
        // dialog. This lets the Enter key work on the row.
        if (Focus() == kClipRows && FirstSelected() >= 0) {
            TrimRow(FirstSelected());
            return;
        }
        // An item cannot be left without clips (nor without a list to hold them).
        if (clips_.empty() || !item_.Clips()) {
            EndDialog(IDCANCEL);
            return;
        }
        CopyRowsToItem();
        // The registry is written only if the setting differs from its value at opening.
        if (MoviePlay() != view_ds_at_open_)
            RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "viewds", MoviePlay() ? 1 : 0);
        EndDialog(IDOK);
        return;
    }
    DialogModel::OnCommand(id);
}

}  // namespace clips
