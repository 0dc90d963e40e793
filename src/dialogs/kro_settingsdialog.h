#pragma once
// What the settings dialogs share: a notebook of pages above a centred row
// of the standard OK and Cancel buttons (5-pixel borders, OK the default
// button, so Return presses it).
class wxDialog;
class wxNotebook;

// Lays the dialog out: the notebook taking the free space, the buttons below.
void kro_settings_dialog_layout(wxDialog &dialog, wxNotebook &notebook);
