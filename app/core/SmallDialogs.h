// The smallest dialog pieces: the About box's two lines, the template-name box that save
// dialogs carry, the audio output chooser's extension switch, and number fields.
#pragma once

#include <cstdint>
#include <string>

#include "NolTypes.h"

namespace lumo {

// "About" (101): control 1027 the product and version, 1028 the SDK line.
struct AboutTexts {
    static constexpr int kVersionLine = 1027;
    static constexpr int kSdkLine = 1028;
    std::u16string version;
    std::u16string sdk;
};
AboutTexts MakeAboutTexts(const NolVersion& version);

// The "Tem&plate name" box (edit 1465) of save dialogs over a title buffer of 128 characters:
// it shows the title, and the text typed is stored when the box loses the focus.
class TemplateNameField {
  public:
    static constexpr int kName = 1465;
    explicit TemplateNameField(char16_t* title) : title_(title) {}
    std::u16string Initial() const;
    void OnKillFocus(const std::u16string& text);

  private:
    char16_t* title_;
};

// The audio output chooser's types (1 MPEG-1 audio, 2 WAVE, 3 AIFF, then all files): when the
// user picks another type, the file name's extension follows it. `path` is the dialog's current
// path; its file name is rewritten and returned in `name`. The type is stored in `file_type` for
// the three audio types. False (nothing changed) when the path has no folder part.
bool SwitchAudioExtension(const std::u16string& path, int filter_index, const char16_t* mpa_ext,
                          std::u16string* name, int32_t* file_type);

// Number fields: the number with the user locale's thousands separators.
std::u16string NumberText(int32_t value);
std::u16string NumberText64(int64_t value);

}  // namespace lumo
