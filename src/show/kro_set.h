#pragma once
// The set: the show's list of patches, its transport and its file.
#include <string>

#include "widgets/kro_widget.h"

class kro_set : public kro_widget {
public:
    // The set keeps its own left edge; the panels to its left end there.
    kro_set() { bbox = t_widget_box{12.0f, 0.0f, 17.0f, 1.0f}; }
    int get_type_code() override { return 9; }

    // Clears the set and loads a set file; true when it was loaded.
    bool load_file(const std::string &path);
    // Loads the set chosen for start-up by "/windows/defaultset/" "type":
    // 1 ".lastset.krs" of the working folder, 2 the file "defaultsetpath", 0 none.
    void load_startup_set();
    // With "type" 1 (the default) keeps the set as ".lastset.krs".
    void save_last_set();
    // Deletes every patch.
    void clear();
};

extern kro_set *global_set;
