#pragma once
// The shell installs, once at start-up, every hook through which a lower
// folder reaches a higher one: the widget path roots, the kiosk banner, the
// status line and the pointer's cursor of the widget pass, the device lookups
// of route formulas, the editor page the bottom-left panel follows, the
// media registry's clip duties, textures and pictures for the widgets, the
// clips' and layers' reach into the show and the devices, the message box
// and the compression settings dialog of the widget set's asker, and where
// the media compressor's reports go (the Capture list, the OSC reply). Each hook answers from the shared objects while
// they exist and does nothing once they are gone, so it stays installed for
// the whole run.
void install_upward_hooks();
