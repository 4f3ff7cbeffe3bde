#include "NolTemplates.h"

#include "JobItem.h"
#include "TemplateStore.h"

namespace lumo {

void LoadTemplatesAtStartup() {
    InitTemplateStore();
    LoadStartupTemplate(DefaultItem);
}

void ReleaseDefaultItemSources() { DefaultItem.SetSourceList(nullptr); }

}  // namespace lumo
