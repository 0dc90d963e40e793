/*
 * Gives a control device's reading the base class and error functions it links against, with no
 * listener or script engine behind them. Both posting functions append to one vector in call
 * order. Nothing here empties that vector or resets the record count, so both carry over from one
 * input to the next unless the program clears them.
 */
#include "kro_fuzz_iobase.h"

#include <cstdlib>
#include <string>

#include "core/kro_error.h"
#include "io/kro_jsengine.h"

std::vector<t_keyed_event> fuzz_posted_events;
int fuzz_records = 0;

// Only this call counts as a record; log_error and log_message leave the count alone.
void report_error(const char *) { ++fuzz_records; }
void log_error(const std::string &) {}
void log_message(const char *, ...) {}
void report_error_in_store(kro_config &, const char *) {}

kro_filesaveable::kro_filesaveable(const wxString &, const wxString &, const wxString &, bool) {}
kro_filesaveable::~kro_filesaveable() = default;
// No script is ever made: the engine is not linked.
struct kro_jsscript::impl {};
kro_jsscript::~kro_jsscript() = default;
kro_iobase::kro_iobase(const std::string &name_, int device_id_)
    : kro_filesaveable("", "", ""), name(name_), device_id(device_id_)
{
}
kro_iobase::~kro_iobase() = default;
bool kro_iobase::save_file(const wxFileName &) { std::abort(); }
bool kro_iobase::load_file(const wxFileName &) { std::abort(); }
// Nothing is queued for a later frame: a posted event is in the vector at once.
void kro_iobase::dispatch() {}
void kro_iobase::load_map(const TiXmlElement &) { std::abort(); }
void kro_iobase::merge_map(const TiXmlElement &) { std::abort(); }
std::string io_key_pair_text(int, int) { std::abort(); }
void kro_iobase::post_event(int keyA, int keyB, float value, int type, int source)
{
    fuzz_posted_events.push_back({keyA, keyB, {value, type, source}});
}
void kro_iobase::post_events(const t_keyed_event *events, size_t count)
{
    fuzz_posted_events.insert(fuzz_posted_events.end(), events, events + count);
}
