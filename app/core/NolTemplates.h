// The application's side of the template store and the default item: what start-up and
// shutdown do with them.
#pragma once

namespace lumo {

// Opens the template store (filling it with the built-in templates on first run) and loads
// the start-up template into the default item.
void LoadTemplatesAtStartup();
// Releases the default item's source list.
void ReleaseDefaultItemSources();

}  // namespace lumo
