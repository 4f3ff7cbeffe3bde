/*
 * Opens the template store first, then loads the start-up template into the shared DefaultItem; a
 * refusal does not stop start-up and becomes a warning when nol.log is set.
 */
#include "NolTemplates.h"

#include <string>

#include "JobItem.h"
#include "NolLumo.h"
#include "TemplateStore.h"
#include "platform/com.h"

namespace lumo {

void LoadTemplatesAtStartup() {
    InitTemplateStore();
    std::string refusal;
    LoadStartupTemplate(DefaultItem, &refusal);
    if (!refusal.empty() && nol.log) {
        // New items start from the defaults instead.
        Bstr text(refusal + "; new items start from the default settings");
        nol.log->Warning(text.get());
    }
}

void ReleaseDefaultItemSources() { DefaultItem.SetSourceList(nullptr); }

}  // namespace lumo
