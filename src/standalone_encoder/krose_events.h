#pragma once
// The encoder's own event types. The worker and the job post them to the
// window through the toolkit's thread-safe queue; the string carries a text.
#include <wx/event.h>

// Identifier of the events the worker posts.
constexpr int krose_worker_event_id = 13000;

wxDECLARE_EVENT(krose_evt_tasks_changed, wxCommandEvent);
wxDECLARE_EVENT(krose_evt_remaining_time, wxCommandEvent);
wxDECLARE_EVENT(krose_evt_progress_text, wxCommandEvent);
wxDECLARE_EVENT(krose_evt_job_error, wxCommandEvent);
wxDECLARE_EVENT(krose_evt_queue_empty, wxCommandEvent);
