#pragma once
// An invisible value widget that hands every value written to it, unclamped,
// to a member function of its target (a pivot's "xposition" and "yposition"
// children). Unbound, or once its target is gone, it only stores values.
#include <cmath>

#include "widgets/kro_commandreceiver.h"

template <typename T>
class kro_valueforwarder : public kro_commandreceiver {
public:
    using setter_type = void (T::*)(float);

    kro_valueforwarder() {}
    ~kro_valueforwarder() override { target.reset(); }

    // Stored clamped as every widget value; a NaN is refused and not forwarded.
    void set_value(float v) override
    {
        if (std::isnan(v))
            return;
        kro_widget::set_value(v);
        if (T *object = target.get_or_null(); object && setter)
            (object->*setter)(v);
    }

    kro_wptr<T> target;
    setter_type setter = nullptr;
};
