#pragma once
// A picture that previews in the main window show while it changes every
// frame (a playing movie's, a track's composition): a small copy of it, taken
// a few times a second, so that the window's damage tracking sees the preview
// unchanged between copies and redraws only what else changed. Every copy
// follows the same turns of the show clock, so that all previews change in
// the same frames.
#include <cstdint>
#include <functional>
#include <memory>

class FramebufferObject;

// A pass of its own into the target texture (width x height): coordinates
// from 0 to 1 both ways, no scissor, blending or depth test; draw() draws.
// Puts back viewport, matrices and capabilities; resets the framebuffer bind
// stack.
void kro_draw_unit_pass(FramebufferObject &framebuffer, unsigned target, int width, int height,
                        const std::function<void()> &draw);

class kro_previewcopy {
public:
    // Show-clock milliseconds between copies.
    static constexpr int period_ms = 200;
    // Copies are at most this wide, halved from the picture's size.
    static constexpr int widest = 320;

    kro_previewcopy();
    ~kro_previewcopy();
    kro_previewcopy(const kro_previewcopy &) = delete;
    kro_previewcopy &operator=(const kro_previewcopy &) = delete;

    // Copies the picture (width x height pixels) when the clock has turned
    // since the last copy, the picture's size changed, or what it shows
    // (key: a view, a medium) changed. Called from a
    // render pass: binds a framebuffer of its own, resets the bind stack and
    // puts back the viewport, matrices, capabilities and texture binding.
    void follow(unsigned picture, int width, int height, long key = 0);
    // What a preview draws: the copy, numbered for this frame's damage
    // session; fallback while there is none.
    unsigned shown(unsigned fallback) const;
    // The copy goes (a still picture is shown as it is).
    void release();

    long copies = 0;

private:
    std::unique_ptr<FramebufferObject> framebuffer;
    unsigned texture = 0;
    int copy_width = 0, copy_height = 0;
    long turn = -1;
    long copied_key = 0;
};
