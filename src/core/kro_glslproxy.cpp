/*
 * Links vertex and fragment sources into GL programs and shares them through shader_cache, a
 * process-wide map keyed by a number computed from both sources. compile answers from that map
 * when the sources match and links otherwise. The first proxy reads the records kept on disk and
 * the last one to go writes them back. With restore_later set, records read from disk wait in
 * pending_restore until link_restored links them in time slices. Proxies hold only a program's
 * name, so copying or releasing one leaves the GL program alone.
 */
#include "core/kro_glslproxy.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <set>
#include <vector>

#include <unistd.h>

#include "core/kro_datapath.h"
#include "core/kro_error.h"
#include "core/kro_shadercache.h"
#include "platform/kro_clock.h"

int kro_glslproxy::instance_count = 0;
bool kro_glslproxy::restore_later = false;
// Allocated and not destroyed at exit, so a proxy with static lifetime can still save the map from
// its destructor.
std::map<uint32_t, kro_glslproxy::t_shadercacheitem> &kro_glslproxy::shader_cache =
    *new std::map<uint32_t, kro_glslproxy::t_shadercacheitem>();

namespace {

// With ':' the text "a::b" gives "a", "", "b" when empty parts are kept and "a", "b" when not.
// Empty text gives one empty part or none.
std::vector<std::string> split(const std::string &text, char separator, bool keep_empty)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (keep_empty || !part.empty())
            parts.push_back(part);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// The whole field must be consumed: "12" passes, "12(5)" does not. n may be written even on
// failure (12 in the second case), so callers must go by the result.
bool whole_decimal(const std::string &field, long &n)
{
    if (field.empty())
        return false;
    char *end = nullptr;
    n = std::strtol(field.c_str(), &end, 10);
    return end && *end == '\0';
}

// Line numbers a driver's log flags. Two log dialects are known: "ERROR:
// 0:12: text" (the line is the third field) and Mesa's "0:12(5): error:
// text" (the line leads the second field).
std::set<long> flagged_lines(const std::string &log)
{
    std::set<long> lines;
    for (const std::string &line : split(log, '\n', false)) {
        std::vector<std::string> fields = split(line, ':', true);
        long n = 0;
        // "ERROR: 0:12: text" splits into "ERROR", " 0", "12", " text", so field 2 is the line
        // number.
        if (fields.size() >= 3 && whole_decimal(fields[2], n) && line.find("ERROR") != std::string::npos) {
            lines.insert(n);
            continue;
        }
        // "0:12(5): error: text" splits into "0", "12(5)", " error", " text"; what precedes the
        // parenthesis in field 1 gives 12.
        if (fields.size() >= 3 && fields[2].find("error") != std::string::npos) {
            const std::string &place = fields[1];
            size_t paren = place.find('(');
            if (paren != std::string::npos && whole_decimal(place.substr(0, paren), n))
                lines.insert(n);
        }
    }
    return lines;
}

}  // namespace

kro_glslproxy::kro_glslproxy()
{
    // Unless restore_later is set, this links the stored programs at once, so the first proxy then
    // needs a current GL context.
    if (instance_count == 0)
        load_shader_cache();
    ++instance_count;
}

// Copies must be counted as well, since the destructor lowers the count for each. No load is
// needed: the source proxy already exists.
kro_glslproxy::kro_glslproxy(const kro_glslproxy &other)
    : ok(other.ok), uniform_locations(other.uniform_locations), program(other.program)
{
    ++instance_count;
}

kro_glslproxy &kro_glslproxy::operator=(const kro_glslproxy &other)
{
    ok = other.ok;
    uniform_locations = other.uniform_locations;
    program = other.program;
    return *this;
}

kro_glslproxy::~kro_glslproxy()
{
    if (--instance_count == 0) {
        // Saving comes before the clear because it also writes the pending records. An exception
        // must not leave a destructor, so a failed save is only logged.
        try {
            save_shader_cache();
        } catch (const std::exception &e) {
            log_message("shader cache not saved: %s\n", e.what());
        }
        pending_restore().clear();
    }
    uniform_locations.clear();
    ok = false;
}

bool kro_glslproxy::compile(const std::string &name, const std::string &vertex_in, const std::string &fragment_in)
{
    // Locations belong to the previous program and must not outlive it; ok stays false unless a
    // program is found or linked.
    uniform_locations.clear();
    ok = false;
    // GL reads a source up to its first zero byte; key and cache it the same way.
    const std::string vertex(vertex_in.c_str()), fragment(fragment_in.c_str());
    const uint32_t key = shader_source_key(vertex, fragment);
    auto found = shader_cache.find(key);
    bool collision = false;
    if (found != shader_cache.end()) {
        // The key has 32 bits, so different sources can share one; only equal sources prove a hit.
        if (found->second.vertex_source == vertex && found->second.fragment_source == fragment) {
            ok = true;
            program = found->second.program;
            return true;
        }
        // Another pair with the same key owns the entry: link this one for
        // itself rather than hand back the wrong program.
        collision = true;
    }
    program = link_program(name, vertex, fragment);
    ok = program != 0;
    // A failure is not cached, so asking again with the same sources compiles them again.
    if (!ok)
        return false;
    if (!collision)
        shader_cache[key] = t_shadercacheitem{key, program, vertex, fragment};
    return true;
}

bool kro_glslproxy::use_program(bool on)
{
    // After a failed compile program is 0, so switching on then also selects no program.
    glUseProgram(on ? program : 0);
    return true;
}

// Misses are remembered too: -1 is stored as unsigned and cast back to -1, so the driver is asked
// once per name until compile or release empties the map.
int kro_glslproxy::uniform_location(const std::string &name)
{
    auto found = uniform_locations.find(name);
    if (found != uniform_locations.end())
        return static_cast<int>(found->second);
    GLint location = program ? glGetUniformLocation(program, name.c_str()) : -1;
    uniform_locations[name] = static_cast<unsigned>(location);
    return location;
}

void kro_glslproxy::release()
{
    uniform_locations.clear();
    ok = false;
}

// Returns a program the caller has to keep, or 0 after reporting the failure and deleting the
// program. A stage with empty source is not attached.
GLuint kro_glslproxy::link_program(const std::string &name, const std::string &vertex, const std::string &fragment)
{
    GLuint prog = glCreateProgram();
    GLuint vertex_shader = glCreateShader(GL_VERTEX_SHADER);
    GLuint fragment_shader = glCreateShader(GL_FRAGMENT_SHADER);
    bool compiled = true;
    auto attach = [prog, &compiled](GLuint shader, const std::string &source) {
        if (source.empty())
            return;
        const char *text = source.c_str();
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        GLint status = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
        compiled = compiled && status == GL_TRUE;
        glAttachShader(prog, shader);
    };
    attach(vertex_shader, vertex);
    attach(fragment_shader, fragment);
    // A link of shaders that did not compile cannot succeed, and Mesa's
    // linker has been seen reading freed memory when asked to try.
    if (compiled)
        glLinkProgram(prog);
    // Both checks run before the shaders are deleted, because a report reads their logs and
    // source. Deleting an attached shader afterwards only marks it; GL keeps it while the program
    // holds it.
    bool vertex_ok = report_shader_errors(name, prog, vertex_shader);
    bool fragment_ok = report_shader_errors(name, prog, fragment_shader);
    glDeleteShader(vertex_shader);
    glDeleteShader(fragment_shader);
    if (vertex_ok && fragment_ok)
        return prog;
    glDeleteProgram(prog);
    return 0;
}

// The result is the link status of the program, not of the shader, so the calls for the two stages
// agree.
bool kro_glslproxy::report_shader_errors(const std::string &name, GLuint prog, GLuint shader)
{
    GLint linked = GL_FALSE;
    glGetProgramiv(prog, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE)
        return true;

    std::string log;
    if (glGetShaderInfoLog) {
        char buffer[1024 + 1] = {};
        GLsizei length = 0;
        glGetShaderInfoLog(shader, 1024, &length, buffer);
        // The length is clamped to 0..1024 before it is used as a size; the buffer's extra byte is
        // for the terminator.
        log.assign(buffer, static_cast<size_t>(std::max<GLsizei>(0, std::min<GLsizei>(length, 1024))));
    }
    // A shader that compiled cleanly but failed to link has no log of its
    // own; the reason is in the program's log.
    GLint compiled = GL_FALSE, source_length = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    glGetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &source_length);
    if (log.empty() && compiled == GL_TRUE && source_length > 0) {
        char buffer[1024 + 1] = {};
        GLsizei length = 0;
        glGetProgramInfoLog(prog, 1024, &length, buffer);
        log.assign(buffer, static_cast<size_t>(std::max<GLsizei>(0, std::min<GLsizei>(length, 1024))));
    }
    std::string message = "Shader Load Error:\n\n" + log + "\n\nin shader " + name +
                          ".fxpack\n\n---------------------\n\n";

    if (log.find("ERROR") != std::string::npos || log.find("error") != std::string::npos) {
        std::set<long> flagged = flagged_lines(log);
        const GLsizei limit = 1 << 20;
        std::string source;
        if (source_length > 0) {
            // Copies at most 1 MiB of source plus one byte; the line listing below is cut there
            // for longer ones.
            std::vector<char> text(static_cast<size_t>(std::min<GLint>(source_length, limit)) + 1, '\0');
            GLsizei got = 0;
            glGetShaderSource(shader, static_cast<GLsizei>(text.size()), &got, text.data());
            source.assign(text.data(), static_cast<size_t>(std::max<GLsizei>(0, got)));
        }
        if (!source.empty()) {
            std::vector<std::string> lines = split(source, '\n', true);
            for (size_t i = 0; i < lines.size(); ++i) {
                long number = static_cast<long>(i) + 1;
                if (!flagged.count(number))
                    continue;
                char head[32];
                std::snprintf(head, sizeof head, "(%ld)\t\t", number);
                message += head + lines[i] + "\n";
            }
        }
    }
    report_error(message);
    return false;
}

std::string kro_glslproxy::shader_cache_dir()
{
    return kro_cache_home() + "/Kroventis/kro_shadercache";
}

std::vector<kro_glslproxy::t_pending> &kro_glslproxy::pending_restore()
{
    static auto *pending = new std::vector<t_pending>();  // lives until exit, as the cache does
    return *pending;
}

void kro_glslproxy::load_shader_cache()
{
    kro_shadercache disk(shader_cache_dir());
    disk.create_folder();
    for (shader_cache_record &record : disk.load()) {
        auto found = shader_cache.find(record.key);
        // Already linked from the same sources in this run: nothing to gain.
        if (found != shader_cache.end() && found->second.vertex_source == record.vertex_source &&
            found->second.fragment_source == record.fragment_source)
            continue;
        if (restore_later) {
            pending_restore().push_back(
                t_pending{record.key, std::move(record.vertex_source), std::move(record.fragment_source)});
            continue;
        }
        GLuint prog = link_program("restored from cache", record.vertex_source, record.fragment_source);
        // The driver may refuse a stored record; link_program has reported it, and the rest still
        // load.
        if (prog == 0)
            continue;
        shader_cache[record.key] =
            t_shadercacheitem{record.key, prog, std::move(record.vertex_source), std::move(record.fragment_source)};
    }
    // Linked from the end of the list, the first record first.
    std::reverse(pending_restore().begin(), pending_restore().end());
}

// Links at least one waiting record per call, even with a budget of 0, so repeated calls always
// get through the queue. The clock is read only between links: with 5 ms and links of 3 ms each,
// the second starts at 3 ms and the call ends at 6 ms. Returns true while records remain.
bool kro_glslproxy::link_restored(int64_t budget_ns)
{
    std::vector<t_pending> &pending = pending_restore();
    const int64_t until = kro_clock_ns() + budget_ns;
    bool linked_one = false;
    while (!pending.empty() && (!linked_one || kro_clock_ns() < until)) {
        // Moved out before the pop destroys the element. Being off the list, a record that fails
        // to link is not tried again by the next call.
        t_pending record = std::move(pending.back());
        pending.pop_back();
        // Asked for (or its key taken) since it was read: linked already.
        if (shader_cache.count(record.key))
            continue;
        linked_one = true;
        GLuint prog = link_program("restored from cache", record.vertex_source, record.fragment_source);
        if (prog == 0)
            continue;
        shader_cache[record.key] = t_shadercacheitem{record.key, prog, std::move(record.vertex_source),
                                                     std::move(record.fragment_source)};
    }
    return !pending.empty();
}

void kro_glslproxy::save_shader_cache()
{
    kro_shadercache disk(shader_cache_dir());
    // Without a folder the save ends quietly; the programs in memory are unaffected.
    if (!disk.create_folder())
        return;
    // Only key and sources are written; a program name means nothing to another run, which links
    // afresh.
    for (const auto &entry : shader_cache)
        disk.save(shader_cache_record{entry.first, entry.second.vertex_source, entry.second.fragment_source});
    // Records not linked in this run stay known for the next.
    for (const t_pending &record : pending_restore())
        if (!shader_cache.count(record.key))
            disk.save(shader_cache_record{record.key, record.vertex_source, record.fragment_source});
}
