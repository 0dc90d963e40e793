#pragma once
// The projection-mapping editor as the show editor embeds it. The editor
// itself lives in the mapping folder, above the show floor; the shell makes
// it and attaches it to the show editor (kro_editor::attach_keystone), which
// forwards its menu commands, file loads, path look-ups and the output pass
// through this interface. GUI thread only, with the main GL context current.
#include <wx/string.h>

#include "show/kro_iolistener.h"
#include "widgets/kro_filesaveable.h"
#include "widgets/kro_widget.h"

class kro_keystone_editor {
public:
    virtual ~kro_keystone_editor() = default;

    virtual kro_widget &widget() = 0;
    virtual kro_filesaveable &file() = 0;
    // Listens to the keyboard device while the keystone tab is active.
    virtual kro_iolistener &listener() = 0;

    // Warps the picture bound on GL_TEXTURE_2D of unit 0 into target, with
    // the caller's unit-square projection and render-size viewport.
    virtual void render_output(unsigned target) = 0;
    // Whether render_output would give its input back pixel for pixel, so
    // that the pass can be left out.
    virtual bool leaves_picture_unchanged() { return false; }
    // Takes the element out of the list; it goes at the next frame pass.
    virtual void remove_element(const kro_wptr<kro_widget> &element) = 0;
    // The element with running number index (from 0) among those of the
    // kind ("element", "softedge", a grabber kind); empty when none.
    virtual kro_wptr<kro_widget> element_by_kind(const wxString &kind, int index) = 0;
    // The element inspector's and the control-point inspector's requests.
    virtual void show_element_panel() = 0;
    virtual void show_pivot_panel() = 0;
    // The DMX grabber page for the selected elements.
    virtual void show_dmx_grabber_panel() {}
    // The pixel-server grabber page for the selected elements.
    virtual void show_pixelserver_grabber_panel() {}
    // The network grabber page for the selected elements.
    virtual void show_network_grabber_panel() {}
    // Runs a file load that goes on in steps to its end; whether the last
    // load succeeded.
    virtual bool finish_loading() { return true; }
    virtual void duplicate_selected() = 0;
    virtual void reorder_selected(int move_kind) = 0;
};
