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
// order in it. A line whose pixels the batch cannot tell for certain is
// refused (draw_batch_add is false) and drawn by its caller. A primitive joins the earliest run of its state
// that no primitive queued after that run keeps from: it may be drawn ahead
// of those only where their pixels cannot touch, so the picture is the one
// the single calls would have made.
//
// GUI thread only, with the main context current.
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
