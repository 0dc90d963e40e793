#pragma once
// The system's shared objects (the managers, the registries, the control
// devices and the top-level widgets) are made and destroyed from one ordered
// table: one row per object, in the order start-up creates them. Each row
// creates its object and tears it down guarded on its own, so that a failing
// destructor costs only its own step. Adding a shared object is one row of
// shared_object_table().
//
// The shutdown order is not the reverse of creation: the inputs (OSC, the
// devices) go first so that nothing reaches an object being deleted, the
// top-level widgets go with the widget registry that owns them, and the
// configuration is saved and released near the end, after the audio manager
// has stored its settings. Each row names its place in that order.
//
// GUI thread only, with the main GL context current.
#include <cstddef>
#include <functional>
#include <vector>

struct kro_shared_object {
    // The step's name in shutdown reports ("shutdown: NAME failed: ...").
    const char *name;
    // Place in the shutdown order, lowest first; rows of equal rank go in
    // table order.
    int shutdown_rank;
    // Makes the object and stores it where the rest of the system finds it.
    // Nothing catches here: a failure ends start-up.
    std::function<void()> create;
    // Destroys the object and clears its pointer.
    std::function<void()> teardown;
};

class kro_shared_objects {
public:
    // Only teardown() destroys the objects: they are process-wide and may
    // outlive the table when start-up fails or teardown never comes.
    explicit kro_shared_objects(std::vector<kro_shared_object> table);
    kro_shared_objects(const kro_shared_objects &) = delete;
    kro_shared_objects &operator=(const kro_shared_objects &) = delete;

    // Creates the rows in table order. Rows made before one that throws stay
    // made (teardown destroys them) and the exception goes on to the caller.
    void create();
    // Tears every made row down in shutdown order, each step guarded: a step
    // that throws is reported and the next one runs. Runs once.
    void teardown();

    const std::vector<kro_shared_object> &rows() const { return table; }
    size_t made_count() const { return made; }

private:
    std::vector<kro_shared_object> table;
    size_t made = 0;  // rows [0, made) are made
};

// The system's table, in creation order.
std::vector<kro_shared_object> shared_object_table();

// Runs one shutdown step: whatever it throws is reported as "shutdown: STEP
// failed…" and swallowed, so the next step always runs.
void teardown_step(const char *step, const std::function<void()> &work);
