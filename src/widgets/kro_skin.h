#pragma once
// The widget picture atlas: "./skin/default.bmp" of the resources folder as
// one texture. Created by the main canvas with its context current.
#include <GL/glew.h>

class skin {
public:
    // Loads the atlas when a GL context answers; logs "cannot load skin
    // texture" when the picture cannot be read.
    skin();
    ~skin() {}
    skin(const skin &) = delete;
    skin &operator=(const skin &) = delete;

    GLuint texture = 0;
    float atlas_width = 0;
    bool loaded = false;
};

// The process-wide skin; null before start-up and after teardown.
extern skin *global_skin;
