/*
 * Builds the Jitter class and moves each accepted matrix into shared memory for a reader. Init
 * describes the class to the host; the constructor opens the control block and, when its lock is
 * free, resets the table and opens the data blocks. A matrix then passes through the sink, which
 * holds the control lock throughout and takes the data block's lock inside it, in that order.
 * Failed checks return an error code to the host and leave the channel's entry marked as rejected.
 */
#include "jit_kroventis.h"

#include <cstddef>
#include <cstring>

#include "media/kro_bridgeformat.h"
#include "platform/IPCMemory.h"

namespace {

// Set by jit_kroventis_init and read by jit_kroventis_new, so init has to run before any object is
// made.
void *jit_kroventis_class = nullptr;

// A block's semaphore that would not open: one line on standard error (from
// IPCMemory) and the host's error call.
void report_block(const IPCMemory &block)
{
    // Compared by its text, so rewording this error in IPCMemory would stop the report to the
    // host.
    if (block.error() == "no mSemaphoreID")
        error("no mSemaphoreID");
}

// Returns a block the caller owns, or null; the sink tries a null channel again at its next
// matrix.
IPCMemory *open_data_block(int k)
{
    auto *block = new IPCMemory();
    // A block that a reader made at its frame's size is grown to 4 MiB.
    if (!block->Create(kro_jitter_channel_name(k).c_str(), kro_jitter_data_size, -1, true)) {
        // Has to come before the delete, because the error text belongs to the block.
        report_block(*block);
        delete block;
        return nullptr;
    }
    return block;
}

}  // namespace

t_jit_err jit_kroventis_init()
{
    jit_kroventis_class = jit_class_new("jit_kroventis", reinterpret_cast<method>(jit_kroventis_new),
                                        reinterpret_cast<method>(jit_kroventis_free), long(sizeof(t_jit_kroventis)),
                                        A_CANT, 0L);
    void *mop = jit_object_new(gensym("jit_mop"), 1L, 1L);
    jit_mop_single_type(mop, gensym("char"));
    jit_mop_single_planecount(mop, 4);
    jit_class_addadornment(jit_kroventis_class, static_cast<t_object *>(mop));
    jit_class_addmethod(jit_kroventis_class, reinterpret_cast<method>(jit_kroventis_matrix_sink), "matrix_calc",
                        A_CANT, 0L);
    // With a null getter and setter the host accesses the field directly at this offset, so index
    // must stay a long.
    void *index = jit_object_new(gensym("jit_attr_offset"), "index", gensym("long"), JIT_ATTR_INDEX_FLAGS,
                                 static_cast<method>(nullptr), static_cast<method>(nullptr),
                                 long(offsetof(t_jit_kroventis, index)));
    jit_attr_addfilterset_clip(index, 0.0, 3.0, 1L, 1L);
    jit_class_addattr(jit_kroventis_class, static_cast<t_object *>(index));
    jit_class_register(jit_kroventis_class);
    return JIT_ERR_NONE;
}

t_jit_kroventis *jit_kroventis_new()
{
    auto *x = static_cast<t_jit_kroventis *>(jit_object_alloc(jit_kroventis_class));
    if (!x)
        return nullptr;
    x->index = 0;
    x->control = new IPCMemory();
    // A failed Create still leaves a usable object: ok() is then false and the sink answers with
    // JIT_ERR_GENERIC.
    if (!x->control->Create(kro_jitter_bridge_name, kro_jitter_control_size, -1))
        report_block(*x->control);
    // Cleared before the lock attempt, since the destructor deletes all four pointers even when
    // none was opened.
    for (IPCMemory *&block : x->data)
        block = nullptr;
    // While a reader holds the control block, the table stays as it is and
    // each channel is opened at its first matrix.
    if (x->control->ok() && x->control->try_lock()) {
        kro_write_jitter_control(x->control->data());
        for (int k = 0; k < kro_jitter_channels; ++k)
            x->data[k] = open_data_block(k);
        x->control->unlock();
    }
    return x;
}

void jit_kroventis_free(t_jit_kroventis *x)
{
    // The files and semaphores stay for the reader; only our handles go.
    for (IPCMemory *&block : x->data) {
        delete block;
        block = nullptr;
    }
    delete x->control;
    x->control = nullptr;
}

void jit_kroventis_copy(uint8_t *block, const uint8_t *cells, long width, long height, long row_stride)
{
    // Rows lie packed in the block. For width 3 a row is 12 bytes; with a stride of 16, row 1 is
    // read from byte 16 and written at byte 12.
    const size_t row = size_t(width) * 4;
    if (row_stride == long(row)) {
        std::memcpy(block, cells, row * size_t(height));
        return;
    }
    for (long y = 0; y < height; ++y)
        std::memcpy(block + row * size_t(y), cells + size_t(row_stride) * size_t(y), row);
}

t_jit_err jit_kroventis_matrix_sink(t_jit_kroventis *x, void *inputs, void *)
{
    void *matrix = inputs ? jit_object_method(inputs, gensym("getindex"), static_cast<void *>(nullptr)) : nullptr;
    IPCMemory *control = x->control;
    if (!control || !control->ok() || !control->try_lock())
        return JIT_ERR_GENERIC;
    // Clamped here too, so that -1 selects channel 0 and 7 selects channel 3 and the array access
    // stays in range.
    const int k = x->index < 0 ? 0 : x->index > 3 ? 3 : int(x->index);
    x->control_map = control->data();
    x->entry = x->control_map + 4 + kro_jitter_entry_size * size_t(k);
    // Written before any check, so each early failure below leaves this channel marked as rejected
    // rather than with the previous size.
    kro_write_jitter_entry(x->control_map, k, kro_jitter_rejected_width, kro_jitter_rejected_height);

    t_jit_err result = JIT_ERR_NONE;
    if (!matrix) {
        result = JIT_ERR_INVALID_PTR;
    } else {
        // The call hands back the earlier lock state, which is restored once the cells are no
        // longer needed.
        void *saved_lock = jit_object_method(matrix, gensym("lock"), reinterpret_cast<void *>(1L));
        t_jit_matrix_info info;
        std::memset(&info, 0, sizeof info);
        jit_object_method(matrix, gensym("getinfo"), &info);
        uint8_t *cells = nullptr;
        jit_object_method(matrix, gensym("getdata"), &cells);
        if (!cells)
            result = JIT_ERR_INVALID_INPUT;
        else if (info.type != gensym("char"))
            result = JIT_ERR_MISMATCH_TYPE;
        else if (info.planecount != 4)
            result = JIT_ERR_MISMATCH_PLANE;
        else if (info.dimcount != 2)
            result = JIT_ERR_MISMATCH_DIM;
        else if (info.dim[0] > kro_jitter_max_side || info.dim[1] > kro_jitter_max_side || info.dim[0] < 1 ||
                 info.dim[1] < 1)
            result = JIT_ERR_OUT_OF_BOUNDS;
        else if (info.dimstride[1] < info.dim[0] * 4)
            result = JIT_ERR_INVALID_INPUT;
        // Past this point the matrix has two dimensions and its stride covers a full row, as the
        // copy requires.
        if (result == JIT_ERR_NONE) {
            if (!x->data[k])
                x->data[k] = open_data_block(k);
            IPCMemory *block = x->data[k];
            if (!block) {
                result = JIT_ERR_GENERIC;
            } else {
                kro_write_jitter_entry(x->control_map, k, int32_t(info.dim[0]), int32_t(info.dim[1]));
                // A taken data block only skips the copy; the result stays JIT_ERR_NONE.
                if (block->try_lock()) {
                    jit_kroventis_copy(block->data(), cells, info.dim[0], info.dim[1], info.dimstride[1]);
                    block->unlock();
                }
            }
        }
        jit_object_method(matrix, gensym("lock"), saved_lock);
    }
    // Both pointers are meaningful only under the control lock, so they are cleared before it is
    // released.
    x->entry = nullptr;
    x->control_map = nullptr;
    control->unlock();
    return result;
}
