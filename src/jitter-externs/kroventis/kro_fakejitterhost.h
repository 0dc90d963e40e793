#pragma once
// A small stand-in for the patching host, enough to load jit.kroventis, make
// its objects and send it matrices: symbols, Jitter classes with their
// methods (called by name), offset attributes with their clip filters, the
// Max wrapper class with "@name value" arguments, and matrices with their
// description and cells. It implements the calls of kro_jitter_shim.h.
#include <cstdint>
#include <string>
#include <vector>

#include "kro_jitter_shim.h"

namespace kro_fakehost {

// dlopens the plug-in and runs its main; "" or why not.
std::string load(const std::string &plugin);
// A patch object of the loaded class with its arguments, as typed in a box
// ("@index", "7"); null when the class's constructor gave none.
void *new_object(const std::vector<std::string> &arguments);
void free_object(void *wrapper);
// The Jitter object behind a wrapper.
void *jitter_object(void *wrapper);
// The value of a long attribute of the wrapper's Jitter object.
long attribute_long(void *wrapper, const std::string &name);
// Sets it through the attribute's filter, as the patch would.
void set_attribute_long(void *wrapper, const std::string &name, long value);

// A matrix of dim[0] × dim[1] cells; row_stride 0 packs the rows.
struct matrix {
    std::string type = "char";
    long planes = 4;
    long dimcount = 2;
    long width = 0, height = 0;
    long row_stride = 0;
    bool no_data = false;
    std::vector<uint8_t> cells;
    long lock_state = 0;
    // Fills every cell with one colour (plane order).
    void fill(uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3);
    long stride() const { return row_stride ? row_stride : width * planes; }
};
// Calls the object's "matrix_calc" with the matrix as its only input (null:
// no input matrix).
t_jit_err send_matrix(void *wrapper, matrix *input);
// The texts given to the host's error call, oldest first.
const std::vector<std::string> &errors();

}  // namespace kro_fakehost
