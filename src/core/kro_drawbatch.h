#pragma once
// Draw batching for the widget pass. While a draw_batch_scope is open, the
// rectangles, outlines and texts of the interface are not drawn one call
// each: their vertices are transformed on the processor by the matrices of
// the moment (the state layer's shadows) into clip coordinates and queued
// with their colour and texture coordinates in one vertex array. The queue is
// drawn, one call per run of primitives that share their state, as soon as
// anything could change how it looks: any draw, clear or framebuffer bind of
// the state layer, a capability or viewport change, an attribute guard's end
// after such a change, a read of the framebuffer, and the scope's end. The
// states that widgets switch all the time (depth test, scissor test and box,
// texturing on unit 0, line width) are kept with each run instead and set
// for it when it is drawn.
//
// Filled primitives are queued as triangles, cut as the driver cuts them,
// and so are 1-pixel lines, as the quads of the pixels the line rasteriser
// sets: fills and outlines of the interface share one run and keep their
// order in it. A line whose pixels the batch cannot tell for certain keeps
// its own vertices and GL's matrices and is drawn with them, as its caller
// would have drawn it; a textured, smooth or stippled one, or one given in
// clip coordinates, is refused (draw_batch_add is false) and drawn by its
// caller. A primitive joins the earliest run of its state
// that no primitive queued after that run keeps from: it may be drawn ahead
// of those only where their pixels cannot touch, so the picture is the one
// the single calls would have made.
//
// GUI thread only, with the main context current.
#include <cstdint>
#include <functional>

#include <GL/glew.h>

enum class batch_primitive {
    fan,    // a filled convex polygon, GL_TRIANGLE_FAN
    loop,   // an outline, GL_LINE_LOOP in the current line width
    quads,  // independent quads, GL_QUADS
    lines,  // independent segments, GL_LINES in the current line width
    strip,  // connected segments, GL_LINE_STRIP in the current line width
    triangles,  // independent triangles, GL_TRIANGLES
};

class draw_batch_scope {
public:
    draw_batch_scope();
    ~draw_batch_scope();  // flushes when the outermost scope ends
    draw_batch_scope(const draw_batch_scope &) = delete;
    draw_batch_scope &operator=(const draw_batch_scope &) = delete;
};

bool draw_batch_open();

// Queues count vertices given as (x, y) pairs, in the current colour or
// with rgba (four floats a vertex), and with (s, t) pairs for a textured
// primitive (texture not 0; GL_TEXTURE_2D, modulated by the colour, identity
// texture matrix). clip_matrix (16 doubles, column-major) maps the vertices
// to clip coordinates; null means the current projection times the current
// modelview. False when no batch is open or the GL state is one the batch
// does not reproduce (a program in use, another active texture unit,
// texturing on for an untextured primitive), or for a line the batch does
// not take (see above): the caller then draws it itself.
bool draw_batch_add(batch_primitive primitive, const float *xy, int count, const float *rgba = nullptr,
                    const float *st = nullptr, GLuint texture = 0, const double *clip_matrix = nullptr);

// The state layer calls this before it switches a capability: the queue is
// drawn first unless the capability is one that the runs keep.
void draw_batch_before_capability(GLenum cap, bool on);
// Counts the flushes asked for (each state change that reaches into the
// batch asks for one, queue or no queue); an attribute guard compares it
// across its span.
long draw_batch_epoch();

// Draws what is queued; nothing when the queue is empty. Every state change
// outside the runs' own calls this first.
void draw_batch_flush();

// --- the window's picture redrawn only where it changed
//
// A frame of the main window opens a damage session in place of its clear.
// While it is open, what the batch would draw into the window is kept, with
// the blending, depth function and viewport it met, and every tile of 32 x 32
// window pixels gets a hash of what is drawn over it, in order (a texture
// not known to be stable adds a number of the frame, so whatever samples it
// is drawn every frame, unless its owner numbered its picture for the frame).
// At the end the tiles are compared with those of the
// frame whose picture the back buffer still holds (the buffer age): only the
// box of the tiles that differ is cleared and drawn again, every kept part
// cut to it. Whatever the session cannot keep (a draw or read of the window
// outside the batch, a state the kept parts would not be drawn in again)
// draws everything kept at once and the rest of the frame as it comes, the
// whole window cleared; so does a frame that ends early. A draw into the
// window outside a session makes every remembered picture unknown. Kept
// parts sample their textures as they are at the session's end.
struct draw_damage_box {
    int x, y, width, height;
};

// buffer_age: 1 when the back buffer holds the last frame's picture, 2 the
// one before, 0 when unknown (the whole window is drawn). The clear colour is
// GL's at the call.
void draw_damage_begin(int width, int height, int buffer_age);
bool draw_damage_open();
// Ends the session and draws what changed; complete is false for a frame
// that ended early. The box drawn again (empty when nothing changed).
draw_damage_box draw_damage_end(bool complete = true);
// The window's picture is not what the sessions drew (it was resized or
// cleared outside them): the next frame is drawn whole.
void draw_damage_forget();
// The state layer calls these before a draw and before a read of the bound
// framebuffer.
void draw_damage_before_window_draw();
void draw_damage_before_window_read();
// A texture whose content stays as it is while it keeps its name (a glyph
// atlas); false when it goes.
void draw_damage_stable_texture(GLuint texture, bool stable);
// For this frame only: the texture holds the picture numbered version, and
// holds the same picture wherever a later frame gives the same number.
void draw_damage_texture_version(GLuint texture, uint64_t version);
// How the session tells that the window's own context is current; unset,
// every context's window counts.
void draw_damage_set_window_context(std::function<bool()> is_current);
