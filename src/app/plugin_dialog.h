// The plugin and BIOS selection dialog.
#pragma once

// Runs the dialog modally with owner as its owner window (null: none); 1 when the user
// confirmed a selection, 0 when the dialog was cancelled.
int pluginDialogRun(void* owner);
