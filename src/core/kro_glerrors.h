#pragma once
// GL errors are drained at the frame boundary and after each drawing pass,
// so that a wrong call shows up near where it was made rather than never.
// The checks are on in debug builds and wherever KRO_GL_CHECKS=1 is in the
// environment (the tests set it); otherwise they cost nothing. GUI thread,
// with a context current.

bool gl_error_checks_enabled();
void gl_set_error_checks(bool on);

// Reads every pending GL error. Each error code is reported once per place,
// as "GL error GL_INVALID_ENUM (0x0500) at PLACE", through the error
// reporter; repeats at the same place are drained quietly. Returns how many
// errors were pending; 0 without reading anything when the checks are off.
int gl_check_errors(const char *place);
