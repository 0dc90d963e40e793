#pragma once
// jit.kroventis: copies 4-plane char matrices of up to 1023 × 1023 cells
// into one of the four data blocks of the Jitter bridge and announces their
// size in the control block (layout in media/kro_bridgeformat.h). It only
// ever try-waits on the semaphores: a matrix that finds the control block
// taken returns 'EROR'; one that finds its data block taken is not copied.
#include "kro_jitter_shim.h"

class IPCMemory;

struct t_jit_kroventis {
    t_object ob;
    long index;  // the attribute "index", 0 to 3
    IPCMemory *control;
    IPCMemory *data[4];  // opened at creation, or at a channel's first matrix
    uint8_t *entry;
    uint8_t *control_map;
};

struct t_max_jit_kroventis {
    t_object ob;
    void *obex;  // the Jitter object
};

extern "C" {
t_jit_err jit_kroventis_init();
t_jit_kroventis *jit_kroventis_new();
void jit_kroventis_free(t_jit_kroventis *x);
t_jit_err jit_kroventis_matrix_sink(t_jit_kroventis *x, void *inputs, void *outputs);
void *max_jit_kroventis_new(t_symbol *s, long argc, t_atom *argv);
void max_jit_kroventis_free(t_max_jit_kroventis *x);
}

// The copy of one accepted matrix into a data block: rows of width × 4
// bytes, taken row_stride apart.
void jit_kroventis_copy(uint8_t *block, const uint8_t *cells, long width, long height, long row_stride);
