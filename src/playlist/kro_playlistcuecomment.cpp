/*
 * Turns a dragged edge into the page's comment column width; no page, no change.
 */
#include "playlist/kro_playlistcuecomment.h"

#include <algorithm>

#include "playlist/kro_playlistcontainer.h"

void kro_playlistcuecomment::on_user_resize(float x1, float, float x2, float)
{
    if (page)
        page->set_column_width(-1, std::max(double(x2 - x1), 1.0));
}
