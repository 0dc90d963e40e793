#include "show/kro_layermanager.h"

#include "show/kro_set.h"
#include "widgets/kro_widgetregistry.h"

kro_layermanager *global_layermanager = nullptr;

void kro_layermanager::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    if (event.code != mouse_release || !widget_registry || !global_set)
        return;
    kro_widget *drop = widget_registry->drop_target.get_or_null();
    if (drop && (drop->get_type_code() == 9 || drop->get_type_code() == 8))
        global_set->create_patch_from_drop();
}
