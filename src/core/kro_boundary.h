#pragma once
// The one catch at a boundary: a frame, an event, a teardown step. Code
// inside widgets, media and the shared objects throws on failure; the
// boundary ends only the failing work, hands its text to the caller's
// reporter once, and the caller goes on with its next step.
#include <exception>

// Runs work. Whatever it throws is caught: on_failure gets the failure's text
// (a std::exception's what() or a thrown C string), or null when the thrown
// value carries none. A reporter that throws in turn is not let through
// either, so a boundary never passes an exception on. True when work
// completed.
namespace kro_boundary_detail {
template <class Failure>
void report(Failure &on_failure, const char *text) noexcept
{
    try {
        on_failure(text);
    } catch (...) {
    }
}
}  // namespace kro_boundary_detail

template <class Work, class Failure>
bool kro_guarded(Work &&work, Failure &&on_failure) noexcept
{
    try {
        work();
        return true;
    } catch (const std::exception &e) {
        kro_boundary_detail::report(on_failure, e.what());
    } catch (const char *text) {
        kro_boundary_detail::report(on_failure, text);
    } catch (...) {
        kro_boundary_detail::report(on_failure, nullptr);
    }
    return false;
}
