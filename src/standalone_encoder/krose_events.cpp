#include "standalone_encoder/krose_events.h"

// Registered in this order at start-up, as the encoder always has.
wxDEFINE_EVENT(krose_evt_tasks_changed, wxCommandEvent);
wxDEFINE_EVENT(krose_evt_remaining_time, wxCommandEvent);
wxDEFINE_EVENT(krose_evt_progress_text, wxCommandEvent);
wxDEFINE_EVENT(krose_evt_job_error, wxCommandEvent);
wxDEFINE_EVENT(krose_evt_queue_empty, wxCommandEvent);
