#pragma once
// Reading a shared object where the caller runs only while it exists: after
// the shared-object table has made it and before its teardown (the frame
// handler, a widget's paint, a device's tick). Such a caller does not test
// for the object; it reads it through kro_must.
//
// A missing object there is a fault of the program, not a state to handle:
// the first miss of each object is logged as an error. In debug builds, and
// wherever kro_set_strict_objects(true) was called (every test program), the
// process then ends with the object's name on standard error, so that the
// fault is found. Otherwise kro_missing_object is thrown: the caller's
// boundary (frame, event, paint) ends only that work, as for any other
// failure inside it, and nothing is dereferenced.
//
// Where an object may really be absent (a test's own fixture, the encoder,
// teardown, a hook that runs before start-up) the caller keeps its test.
#include <stdexcept>

class kro_missing_object : public std::logic_error {
public:
    explicit kro_missing_object(const char *name);
};

// True in debug builds until changed.
void kro_set_strict_objects(bool strict);
bool kro_strict_objects();

// Logs the miss once per name, ends the process when strict, else throws.
[[noreturn]] void kro_object_missing(const char *name);

template <class T>
T &kro_must(T *object, const char *name)
{
    if (!object)
        kro_object_missing(name);
    return *object;
}
