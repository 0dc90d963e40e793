#include "widgets/kro_skin.h"

#include <wx/filename.h>
#include <wx/image.h>

#include "core/kro_config.h"
#include "core/kro_error.h"

skin *global_skin = nullptr;

namespace {
// Bottom row first, as GL expects.
bool upload_atlas(const wxImage &picture, GLuint &texture)
{
    const int w = picture.GetWidth(), h = picture.GetHeight();
    std::vector<unsigned char> rows(static_cast<size_t>(w) * static_cast<size_t>(h) * 3u);
    const unsigned char *src = picture.GetData();
    for (int y = 0; y < h; ++y)
        std::copy(src + static_cast<size_t>(h - 1 - y) * w * 3, src + static_cast<size_t>(h - y) * w * 3,
                  rows.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * w * 3));
    glGenTextures(1, &texture);
    if (!texture)
        return false;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}
}  // namespace

skin::skin()
{
    if (!glGetString(GL_VERSION))
        return;  // no context answers
    const wxString path = wxString::FromUTF8(resource_path("./skin/default.bmp").c_str());
    if (!wxImage::FindHandler(wxBITMAP_TYPE_BMP))
        wxImage::AddHandler(new wxBMPHandler());
    wxImage picture;
    if (!wxFileName::FileExists(path) || !picture.LoadFile(path, wxBITMAP_TYPE_BMP) || !picture.IsOk() ||
        !upload_atlas(picture, texture)) {
        log_string("cannot load skin texture");
        return;
    }
    atlas_width = static_cast<float>(picture.GetWidth());
    loaded = true;
}
