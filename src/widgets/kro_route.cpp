#include "widgets/kro_route.h"

#include "widgets/kro_widgetregistry.h"

kro_route::kro_route(const kro_wptr<kro_widget> &source, const kro_wptr<kro_widget> &target)
    : source(source), target(target)
{
}

kro_route::kro_route(const kro_wptr<kro_widget> &source, int saved_target_id, intptr_t load_context)
    : source(source), saved_target_id(saved_target_id), load_context(load_context)
{
}

kro_route::~kro_route() {}

void kro_route::evaluate()
{
    if (!target && saved_target_id >= 0 && widget_registry) {
        target = widget_registry->get_by_saved_id(saved_target_id, load_context);
        if (target)
            target->add_route(kro_wptr<kro_route>(this), true);
    }
    if (!source || !target)
        return;
    x = source->value;
    if (x > previous_x)
        delta += x - previous_x;
    previous_x = x;
    target->set_value(static_cast<float>(1.0 * x));
}

void kro_route::detach_from_target_and_queue()
{
    if (kro_widget *end = target.get_or_null())
        end->remove_route(this);
    if (widget_registry)
        widget_registry->queue_deletion(kro_wptr<kro_widget>(this));
}

void kro_route::detach_from_source_and_queue()
{
    if (kro_widget *end = source.get_or_null())
        end->remove_route(this);
    if (widget_registry)
        widget_registry->queue_deletion(kro_wptr<kro_widget>(this));
}
