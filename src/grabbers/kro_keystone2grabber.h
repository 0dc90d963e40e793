#pragma once
// A grabber: a warp element that draws nothing into the output and instead
// marks a rectangle of the keystone-warped output picture, read back once
// per frame at a pixel size of its own (the grab size). Its four corners
// stay an axis-aligned rectangle: pivots 1 and 2 are the free, diagonally
// opposite corners, 0 and 3 follow them. The kinds (DMX, network, pixel
// server) derive from it and say what becomes of the pixels; scripts read
// any grabber through grab_size and copy_pixels. GUI thread only.
#include <array>
#include <cstdint>
#include <functional>

#include "grabbers/kro_framebuffer_grabber.h"
#include "mapping/kro_keystone2element.h"

class wxDialog;

// How the grabbers' dialogs run modally: answers the dialog's result
// (wxID_OK, wxID_CANCEL). Tests replace it to set the fields and answer.
extern std::function<int(wxDialog &dialog)> grabber_dialog_runner;
int run_grabber_dialog(wxDialog &dialog);

class kro_keystone2grabber : public kro_keystone2element {
public:
    kro_keystone2grabber();
    ~kro_keystone2grabber() override;

    // Each kind writes and reads its own record.
    void save(TiXmlNode *parent_node) override = 0;
    void load(TiXmlElement *node, intptr_t context) override = 0;

    void on_mouse(t_widget_mouse_event &event) override;
    // Squares the corners, then the body (when texture binds one), the
    // outline and the two free handles, then the element's handle and name.
    void draw() override;
    // A grabber has no surface in the output.
    bool bind_source_texture() override { return false; }
    void draw_surface() override {}
    // Computes grab_rect from the position and the corners and reads it back
    // from the texture the kind has bound on GL_TEXTURE_2D.
    void before_draw_and_render() override;
    void copy_pixels(unsigned char *destination) override { framebuffer.copy_pixels(destination); }
    void grab_size(int &w, int &h) override
    {
        w = framebuffer.width;
        h = framebuffer.height;
    }
    // Binds a texture that fills the grabber's body in the editor; none here.
    virtual bool texture() { return false; }
    // "Dialog Grabsize": the grab width and height, up to the render size.
    virtual void grab_size_dialog();
    // False (reported) when the size is refused; the old one stays.
    virtual bool set_grab_size(int width, int height);

    // Binds the keystone-warped output picture on GL_TEXTURE_2D; false
    // while there is none. Tests replace it with a picture of their own.
    static std::function<bool()> output_texture_binder;
    static bool bind_output_texture();
    // The kinds' first step each frame: the output texture bound with
    // GL_TEXTURE_2D on, then the read-back; false while there is no output.
    bool read_output_back();

    // x0, y0, x1, y1 in texture coordinates of the output picture.
    std::array<double, 4> grab_rect{0, 0, 1, 1};
    kro_framebuffer_grabber framebuffer;

protected:
    // pivot 0 := (x of 1, y of 2), pivot 3 := (x of 2, y of 1).
    void square_corners();
    // The record of a kind that keeps only its grab size beside the
    // element: <name grabsize_x grabsize_y><Keystone2Element .../></name>.
    void save_sized_record(TiXmlNode *parent_node, const char *name);
    // Reads such a record into the element, which then takes the kind's
    // type; false (nothing read) without the element child. w and h are the
    // stored size as written.
    bool load_sized_record(TiXmlElement *node, intptr_t context, int kind_type, int &w, int &h);
};
