#pragma once
// What a control asks of the widget it is dropped on when that widget is a
// facet of the drag-and-drop programming map (type code 19). The facets belong
// to the control devices; controls reach them through this interface only.
#include "widgets/kro_ptrbase.h"

class kro_widget;

class kro_maptarget {
public:
    virtual ~kro_maptarget() = default;
    // Builds a mapping line from the facet's key pair to the dropped widget.
    virtual void connect_widget(const kro_wptr<kro_widget> &widget) = 0;
};
