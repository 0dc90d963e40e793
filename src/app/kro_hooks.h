#pragma once
// The shell installs, once at start-up, every hook through which a lower
// folder reaches a higher one. Each lower folder has one installer here,
// in kro_hooks_<folder>.cpp, that fills the hooks its own headers declare;
// a new hook touches one installer. Each hook answers from the shared
// objects while they exist and does nothing once they are gone, so it stays
// installed for the whole run.
class kroGLCanvas;

// Runs every installer, in floor order, lowest first.
void install_upward_hooks();

// The widget path roots, the kiosk banner, the status line and the pointer's
// cursor of the widget pass, the device lookups of route formulas, the
// message box, replace and compression questions of the asker, and the
// widgets' textures and pictures.
void install_widget_hooks();
// The editor page the bottom-left panel follows.
void install_audio_hooks();
// The media registry's clips, the compressor's reports (the Capture list,
// the OSC reply), previews sent as replies, the codec question.
void install_media_hooks();
// The clips' and preload places' reach into the show, the devices and OSC.
void install_clip_hooks();
// The output stage's tracks, wipe modes and keystone pass.
void install_effect_hooks();
// The track manager's snapshots, the layers' devices, the set's window and
// keys, the editor's devices and kiosk mode.
void install_show_hooks();
// The MIDI time code's show clock, the timer's warps, the scripts' warp
// elements and console window.
void install_io_hooks();
// OSC's show clock, log window and show loading.
void install_osc_hooks();
// Patches dropped on the sequencer's timelines.
void install_playlist_hooks();

// The main window's canvas, or null before it exists and after it is gone.
kroGLCanvas *hooked_main_canvas();
