#pragma once

// Makes the panel kinds (drive selector, folder list, file list, file-type
// filter) known to the layout reader, so a window's layout may name them.
void RegisterPanelClasses();
