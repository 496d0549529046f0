// The State menu's two dialogs: the pages' simulation parameters and the viewer's
// rendering parameters, installed into the hooks the main window calls.
#pragma once

// Run once at start-up, before the first page is created.
void InstallParameterDialogs();
