// WindowSave.cpp - the one check of every save a window offers.
#include "WindowSave.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/output_files.h"
#include "platform/text.h"

namespace lumo {

namespace {

// The lock guards both vectors. The pointers are borrowed: a list has to be hidden, and an
// ItemInUse has to end, before the object it points to goes away.
struct Shown {
    std::mutex lock;
    std::vector<JobListRows*> lists;
    std::vector<const JobItem*> items;
};

// Never destroyed: a list may be hidden while the process ends.
Shown& Registry() {
    static Shown* shown = new Shown;
    return *shown;
}

template <size_t N>
std::string Field(const char16_t (&field)[N]) {
    // The bound is tested before the character, so a field filled to its last element, with no
    // closing zero, is read to its end and not past it.
    size_t n = 0;
    while (n < N && field[n]) ++n;
    return Utf16ToUtf8(std::u16string_view(field, n));
}

std::string Capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
    return text;
}

// A file a window save must not write, and how to name whose it is.
struct ReadFile {
    std::string path;
    std::string whose;  // "item 2 \"pal\" of the job list", "the list the window shows"
    // False for a list file. WindowSaveRefusal words its message by this flag.
    bool source = true;
};

// Video and audio paths are added separately, so a clip that takes both from one file gives two
// entries with the same `whose`; the refusal names that item once. Empty paths and items without
// clips add nothing.
void AddSources(const JobItem& item, const std::string& whose, std::vector<ReadFile>& out) {
    const std::vector<SourceClip>* clips = item.Clips();
    if (!clips) return;
    for (const SourceClip& clip : *clips) {
        if (clip.vid.path[0]) out.push_back({Field(clip.vid.path), whose, true});
        if (clip.aud.path[0]) out.push_back({Field(clip.aud.path), whose, true});
    }
}

std::string ItemName(const JobItem& item, int row) {
    return "item " + std::to_string(row + 1) + " \"" + Field(item.title) + "\"";
}

// What the shown lists and the items in use read.
std::vector<ReadFile> FilesRead(const WindowSave& save) {
    std::vector<ReadFile> out;
    Shown& shown = Registry();
    // Held while the lists are asked for their paths and rows. The mutex is not recursive, so
    // ListPath, RowCount and RowItem must not call ShowList or HideList or create an ItemInUse.
    std::lock_guard<std::mutex> g(shown.lock);
    for (JobListRows* list : shown.lists) {
        const std::u16string file = list->ListPath();
        const std::string named = file.empty() ? std::string("the job list")
                                               : "the encode list <" + Utf16ToUtf8(file) + ">";
        // Only the file of the list being saved is exempt; the sources of its items are still
        // added below.
        if (!file.empty() && list != save.own_list)
            out.push_back({Utf16ToUtf8(file), "the encode list the window shows", false});
        const int rows = list->RowCount();
        for (int r = 0; r < rows; ++r)
            if (const JobItem* item = list->RowItem(r))
                AddSources(*item, ItemName(*item, r) + " of " + named, out);
    }
    for (const JobItem* item : shown.items)
        AddSources(*item, "the item \"" + Field(item->title) + "\" the window works on", out);
    // An item that is also registered through ItemInUse gets the same wording here, so it is not
    // named twice.
    if (save.item)
        AddSources(*save.item, "the item \"" + Field(save.item->title) + "\" the window works on",
                   out);
    return out;
}

}  // namespace

void ShowList(JobListRows* list) {
    if (!list) return;
    Shown& shown = Registry();
    std::lock_guard<std::mutex> g(shown.lock);
    // A list is kept once however often it is shown, so a single HideList ends it. Hiding a list
    // that isn't there does nothing.
    if (std::find(shown.lists.begin(), shown.lists.end(), list) == shown.lists.end())
        shown.lists.push_back(list);
}

void HideList(JobListRows* list) {
    Shown& shown = Registry();
    std::lock_guard<std::mutex> g(shown.lock);
    std::erase(shown.lists, list);
}

ItemInUse::ItemInUse(const JobItem* item) : item_(item) {
    if (!item_) return;
    Shown& shown = Registry();
    std::lock_guard<std::mutex> g(shown.lock);
    // Added without a duplicate test, so nested uses of one item each have their own entry and the
    // inner one's end leaves the outer one in force.
    shown.items.push_back(item_);
}

ItemInUse::~ItemInUse() {
    if (!item_) return;
    Shown& shown = Registry();
    std::lock_guard<std::mutex> g(shown.lock);
    // The search runs from the back and removes one entry. With {A, B, A} and item A it stops at
    // the last A; std::next(it).base() turns that reverse position into the forward iterator of
    // index 2.
    const auto it = std::find(shown.items.rbegin(), shown.items.rend(), item_);
    if (it != shown.items.rend()) shown.items.erase(std::next(it).base());
}

// The tests run in order and the first that applies gives the message: protected file, folder,
// files read by the lists and items, then inputs held by the process.
std::string WindowSaveRefusal(const WindowSave& save) {
    const std::string head =
        Capitalised(save.what) + " " + save.path + " cannot be written: it is ";
    const std::string tail = " Nothing was written; choose another name.";
    if (nol::ProtectedFile found; nol::FindProtected(save.path, &found))
        return head + found.what + " <" + found.path +
               ">. No door of the suite writes its own files (the settings and their locks, its "
               "log, the list being run, its instance lock), so that a name given by mistake "
               "never destroys them." +
               tail;
    const nol::PathKey key = nol::KeyOfPath(save.path);
    if (key.exists && !key.special) {
        struct stat st;
        if (::stat(save.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return head + "a folder." + tail;
    }
    // Every source of the lists, with every item that reads it.
    std::string source, whose;
    bool list_file = false;
    // The first match decides the kind of message. If it is a list file, later sources are
    // skipped; if it is a source, a later list file changes nothing and further readers are
    // collected.
    for (const ReadFile& f : FilesRead(save)) {
        if (!nol::SamePath(key, nol::KeyOfPath(f.path))) continue;
        if (!f.source) {
            if (source.empty()) {
                source = f.path;
                list_file = true;
            }
            continue;
        }
        if (list_file) continue;
        if (source.empty()) source = f.path;
        // A reader already in the text is not repeated. Two different ones read as: item 1 "a" of
        // the job list and of item 3 "b" of the job list.
        if (whose.find(f.whose) != std::string::npos) continue;
        whose += whose.empty() ? f.whose : " and of " + f.whose;
    }
    if (list_file)
        return head + "the encode list the window shows <" + source +
               ">: a save must not overwrite the list it comes from." + tail;
    if (!source.empty())
        return head + "the source <" + source + "> of " + whose +
               ": an output must not overwrite an input." + tail;
    // This lookup goes by the file's id rather than its path, so it is made only for a file that
    // exists.
    if (key.exists && !key.special) {
        if (std::string input; nol::FindInput(key.id, &input))
            return head + "the same file as the input <" + input +
                   ">: an output must not overwrite an input." + tail;
    }
    return {};
}

bool AgreeToWindowSave(HWND owner, const std::u16string& caption, const WindowSave& save) {
    // Checked first, even when replace_agreed is set: agreeing to replace a file doesn't lift a
    // refusal, and nobody is asked about a name that would be refused anyway.
    if (const std::string why = WindowSaveRefusal(save); !why.empty()) {
        nolui::MessageBox(owner, Utf8ToUtf16(why), caption, MB_OK | MB_ICONWARNING);
        return false;
    }
    struct stat st;
    // A failing stat counts as no file at the name, so no question is asked.
    if (save.replace_agreed || ::stat(save.path.c_str(), &st) != 0) return true;
    return nolui::MessageBox(
               owner, Utf8ToUtf16(save.path + " already exists.\nDo you want to replace it?"),
               caption, MB_YESNO | MB_ICONWARNING) == IDYES;
}

}  // namespace lumo
