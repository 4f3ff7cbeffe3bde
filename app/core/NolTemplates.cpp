#include "NolTemplates.h"

namespace lumo {

void LoadTemplatesAtStartup() {}

void ReleaseDefaultItemSources() {}

}  // namespace lumo
