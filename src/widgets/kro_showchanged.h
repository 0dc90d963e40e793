#pragma once
// The operator changed what the show file holds (a control, a layer, a
// mapping, a cel, a preload place, a keystone element): the one way every
// folder marks the show changed. It calls widget_frame_hooks'
// operator_changed_show; nothing while the program starts or shuts down.
void widget_show_changed();
