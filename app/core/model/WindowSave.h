// WindowSave.h - the one check every save a window offers goes through, before anything is
// written: the Encoder setting dialog's parameter file and its export, the job list's Save As,
// and the analysis windows' lists, presets and reports.
//
// A window save never writes a file the shown lists read: the list files themselves and every
// source (video and audio) of their items, and of the item a window works on. Nor a file no door
// writes (the protected list of the platform: the settings' registry files and their locks, the
// log, the list being run, the instance lock), nor an input the process holds. Such a name is
// refused in a box that names the file it is. A file that stands at the name is replaced only
// after the person agreed: in the save dialog that gave the name, or else in a question asked
// here.
#pragma once

#include <string>

#include "EncodeList.h"
#include "JobItem.h"
#include "platform/ui/ports.h"

namespace lumo {

// The lists the program shows (the job list of the window, a list it runs): a list is shown from
// ShowList to HideList. Their files (JobListRows::ListPath) and their items' sources are what
// window saves must not write. Called on the GUI thread, as the lists are read there.
void ShowList(JobListRows* list);
void HideList(JobListRows* list);

// The item a window works on while its dialog is up (a setting dialog's working copy, an item not
// yet in a list): its sources count as the lists' do. Nests.
class ItemInUse {
  public:
    explicit ItemInUse(const JobItem* item);
    ~ItemInUse();
    ItemInUse(const ItemInUse&) = delete;
    ItemInUse& operator=(const ItemInUse&) = delete;

  private:
    const JobItem* item_;
};

// What is being saved: how messages name it ("the parameter file", "the encode list"), the item
// the window works on (may be null), and the list being saved by its own Save As (its own file
// may be written: it is that list).
struct WindowSave {
    std::string path;
    std::string what;
    const JobItem* item = nullptr;
    const JobListRows* own_list = nullptr;
    // The person has agreed to replace a file at the name already (a save dialog asked).
    bool replace_agreed = false;
};

// Why `save.path` must not be written by a window ("" when it may be): a sentence naming the file
// it is and why. Nothing is touched.
std::string WindowSaveRefusal(const WindowSave& save);

// The whole check: a refused name is said in a box on `owner` titled `caption`; unless a save
// dialog asked already, a file at the name is replaced only when the person answers Yes to "…
// already exists. Do you want to replace it?". True when the window may write the file.
bool AgreeToWindowSave(HWND owner, const std::u16string& caption, const WindowSave& save);

}  // namespace lumo
