#pragma once
// The GLSL program base of tracks, effects, the output stage and the bitmask
// (and a member of the keystone editor). A proxy compiles and links one
// vertex and fragment source pair, binds it for drawing and caches uniform
// locations. Programs belong to one process-wide cache keyed by their
// sources, so equal sources are linked once per run; the cache is written to
// disk when the last proxy goes and read back when the first one comes, so
// the next start links every known program before anything asks for it.
// With restore_later (the program's start-up), the first proxy only reads
// the records, and link_restored links them a few at a time from the frame
// loop once the first frame is shown; a program asked for before that is
// linked when it is asked for, as on a miss.
//
// GUI thread only; compile, use_program, uniform_location and the first
// proxy's construction need the main GL context current.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <GL/glew.h>

class kro_glslproxy {
public:
    struct t_shadercacheitem {
        uint32_t hash;
        GLuint program;
        std::string vertex_source;
        std::string fragment_source;
    };

    kro_glslproxy();  // the first live proxy loads the disk cache
    kro_glslproxy(const kro_glslproxy &other);
    kro_glslproxy &operator=(const kro_glslproxy &other);
    ~kro_glslproxy();  // the last live proxy writes the disk cache

    // An empty vertex source leaves the fixed-function vertex stage in use.
    // name only appears in error messages.
    bool compile(const std::string &name, const std::string &vertex, const std::string &fragment);
    // On: this proxy's program (0 after a failed compile); off: program 0.
    bool use_program(bool on);
    // Asked of GL once per name until the next compile; -1 for a name the
    // program does not use.
    int uniform_location(const std::string &name);
    // Forgets uniform locations and ok; the program stays cached.
    void release();

    // Links a source pair; 0 (after reporting) on failure.
    static GLuint link_program(const std::string &name, const std::string &vertex, const std::string &fragment);
    // True when program linked; otherwise reports "Shader Load Error" with
    // the shader's log and the flagged source lines, and returns false.
    static bool report_shader_errors(const std::string &name, GLuint program, GLuint shader);
    // "$XDG_CACHE_HOME/Kroventis/kro_shadercache" ($HOME/.cache when unset).
    static std::string shader_cache_dir();
    static void load_shader_cache();
    static void save_shader_cache();
    // Links restored records for about budget_ns (one at least); true while
    // some are left.
    static bool link_restored(int64_t budget_ns);
    static bool restore_pending() { return !pending_restore().empty(); }
    static bool restore_later;

    bool ok = false;
    std::map<std::string, unsigned> uniform_locations;
    GLuint program = 0;

    static int instance_count;
    // Never destroyed: a proxy that lives in a static object still finds it
    // when it goes at exit.
    static std::map<uint32_t, t_shadercacheitem> &shader_cache;

private:
    struct t_pending {
        uint32_t key;
        std::string vertex_source, fragment_source;
    };
    static std::vector<t_pending> &pending_restore();
};
