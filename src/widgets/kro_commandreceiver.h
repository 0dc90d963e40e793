#pragma once
// An invisible widget that only holds a value and passes commands on: other
// widgets, remote messages, mappings and scripts address it by its path.
#include "widgets/kro_widget.h"

class kro_commandreceiver : public kro_widget {
public:
    kro_commandreceiver() {}
    ~kro_commandreceiver() override {}
    int get_type_code() override { return 38; }
    void paint() override {}
};
