/*
 * Shows a borrowed string list through a fixed column of row buttons, with a header for the
 * selected entry. scroll_position is the index of the entry in the first row; whoever changes it
 * must call relabel_rows, and a change of selection needs update_header. Rows report to command,
 * which turns a release into the new selection and then tells the owner's target. While the list
 * is open, paint takes the position from the scroll bar in each frame, so scrolling means moving
 * the bar.
 */
#include "widgets/kro_choice2.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <tinyxml.h>
#include <wx/event.h>

#include "core/kro_drawbatch.h"
#include "core/kro_error.h"
#include "core/kro_glstate.h"

namespace {
// Every live drop-down, for relabel_all.
std::set<kro_choice2 *> &all_choices()
{
    // Created on first use, so that a drop-down built during static initialisation finds it ready.
    static std::set<kro_choice2 *> set;
    return set;
}

const t_rgba grey{0.35f, 0.35f, 0.35f, 1.0f};
const t_rgba near_black{0.05f, 0.05f, 0.05f, 1.0f};
}  // namespace

kro_choice2::kro_choice2()
{
    kro_wptr<kro_widget> self(static_cast<kro_widget *>(this));
    // Row 0 sends code 10 too, so command treats an event on the header as one on the first row.
    header.set_command_target(self, 10);
    // Code 0 lies below the row codes and command ignores it; paint reads the bar's value instead.
    scroll_bar.set_command_target(self, 0);
    bbox.x2 = 8;
    bbox.y2 = 1;
    // One unit narrower than the box, which leaves room for the arrow at the right end.
    header.set_x2(7);
    set_visible_rows(0);
    all_choices().insert(this);
    kro_eventdispatcher::subscribe(this);
}

// No exception may leave a destructor, so each step that can throw has its own try block. The
// pointer leaves all_choices even if deleting the rows failed, since relabel_all would otherwise
// call a dead object.
kro_choice2::~kro_choice2()
{
    try {
        set_visible_rows(0);
    } catch (const char *text) {
        log_message("kro_choice2::~kro_choice2: %s", text);
    } catch (...) {
        log_message("kro_choice2::~kro_choice2: cannot delete the rows");
    }
    all_choices().erase(this);
    try {
        kro_eventdispatcher::unsubscribe(this);
    } catch (...) {
        log_message("kro_choice2::~kro_choice2: cannot leave the event dispatcher");
    }
}

// Deletes the rows and builds n new ones, so row pointers fetched earlier are lost even when n
// stays the same. Without items the list state is reset as well.
void kro_choice2::set_visible_rows(unsigned n)
{
    if (!items) {
        open = false;
        selection = 0;
        scroll_position = 0;
        visible_rows = 0;
        scrollbar_needed = false;
    }
    while (!rows.empty()) {
        // The vector holds weak pointers, yet the rows are owned here and deleted by hand. A row
        // that is already gone gives null, which delete accepts.
        kro_textbutton *row = rows.back().get_or_null();
        rows.pop_back();
        delete row;
    }
    visible_rows = n;
    const size_t count = item_count();
    // With 12 items, 5 rows need the bar and 12 rows do not. Without items it counts as needed,
    // which keeps the rows one unit narrower.
    scrollbar_needed = !items || (n != 0 && n < count);
    for (unsigned i = 0; i < n; ++i) {
        kro_textbutton *row = new kro_textbutton();
        rows.push_back(kro_wptr<kro_textbutton>(row));
        row->shade = 0;  // flat rows; the header keeps the gradient
        // command gets the row index back by subtracting 10.
        row->set_command_target(kro_wptr<kro_widget>(static_cast<kro_widget *>(this)), 10 + static_cast<int>(i));
        row->set_x2(bbox.x2 - (scrollbar_needed ? 1.0f : 0.0f));
    }
    if (scrollbar_needed && items)
        scroll_bar.set_extent(static_cast<int>(n), static_cast<int>(count));
    if (items)
        relabel_rows();
    scroll_bar.bbox.x1 = bbox.x2 - 0.9f;
    scroll_bar.bbox.x2 = bbox.x2;
    scroll_bar.bbox.y1 = bbox.y1 - static_cast<float>(n);
    scroll_bar.bbox.y2 = bbox.y1;
}

void kro_choice2::set_items(wxArrayString *list)
{
    items = list;
    // Null also drops the rows; a list lent later shows none until set_visible_rows is called
    // again.
    if (!items) {
        set_visible_rows(0);
        return;
    }
    if (scroll_position != 0 && !items->IsEmpty()) {
        selection = 0;
        scroll_position = 0;
        relabel_rows();
        update_header();
    }
    update_header();
    relabel_rows();
    // The bar runs from 1 at the top to 0 at the end: paint computes (1 - value) * count, so 1
    // gives position 0.
    scroll_bar.set_value(1.0f);
    scroll_bar.set_extent(static_cast<int>(visible_rows), static_cast<int>(items->GetCount()));
}

void kro_choice2::relabel_rows()
{
    const size_t count = item_count();
    for (size_t i = 0; i < rows.size(); ++i) {
        kro_textbutton *row = rows[i].get();  // throws "Null pointer" for a lost row
        // The sum is kept at 0 or above because converting a negative float to size_t is
        // undefined. Fractions are cut off: at position 2.6, row 1 shows entry 3. Rows past the
        // end get an empty text, which paint skips and command refuses.
        const size_t index = static_cast<size_t>(std::max(scroll_position + static_cast<float>(i), 0.0f));
        row->set_text(items && index < count ? (*items)[index] : wxString());
    }
}

void kro_choice2::update_header()
{
    // A selection without an entry leaves the header's old text in place.
    if (items && selection >= 0 && static_cast<size_t>(selection) < items->GetCount())
        header.set_text((*items)[selection]);
}

void kro_choice2::relabel_all()
{
    for (kro_choice2 *choice : all_choices())
        choice->relabel_rows();
}

void kro_choice2::select_index(int index)
{
    if (!items || index < 0 || static_cast<size_t>(index) >= items->GetCount())
        return;
    if (static_cast<float>(index) == scroll_position)
        return;
    // Selection and position move together, so the selected entry stands in the first row until
    // paint takes the position from the bar.
    selection = index;
    scroll_position = static_cast<float>(index);
    relabel_rows();
    update_header();
}

void kro_choice2::set_selection(int index)
{
    select_index(index);
}

void kro_choice2::set_selection_by_text(const wxString &text)
{
    if (!items)
        return;
    // The comparison is case-sensitive, and of equal entries the first one is found.
    const int index = items->Index(text, true);
    if (index != wxNOT_FOUND)
        select_index(index);
}

void kro_choice2::set_value(float v)
{
    // A NaN has no entry, and converting it to an index is undefined.
    if (std::isnan(v) || !items || items->IsEmpty())
        return;
    // Below 1 the value counts hundredths. A small allowance keeps values
    // such as 0.03, which a float holds as 0.0299999993, on their entry.
    const double n = v >= 1.0f ? std::trunc(static_cast<double>(v)) : std::floor(static_cast<double>(v) * 100.0 + 1e-4);
    // The check for an empty list above keeps this unsigned subtraction from wrapping round.
    const double last = static_cast<double>(items->GetCount() - 1);
    // Clamped while still a double, so that huge or infinite values convert to a valid index. In a
    // list of 10, the values 3 and 0.03 give index 2, 0 gives 0 and 50 gives 9.
    const int index = static_cast<int>(std::min(std::max(n - 1, 0.0), last));
    if (static_cast<float>(index) != scroll_position)
        select_index(index);
    // Goes past kro_button::set_value, which would send a command of its own; the target gets just
    // the one below.
    kro_widget::set_value(v);
    if (command_target)
        tell_command_target(0, 0, 1.0f);
}

void kro_choice2::set_x2(float x)
{
    bbox.x2 = x;
    header.set_x2(x - 1);
    // Row widths are fixed when the rows are made, so a new width needs new rows.
    set_visible_rows(visible_rows);
}

void kro_choice2::command(float code, float, float, float origin)
{
    if (rows.empty() || std::isnan(code))
        return;
    const int c = static_cast<int>(code);
    // With 5 rows the codes 10 to 14 pass.
    if (c < 10 || c > 10 + static_cast<int>(rows.size()) - 1)
        return;
    const int index = c - 10;
    const wxString label = rows[index]->get_text();  // throws "Null pointer" for a lost row
    if (label.empty())
        return;
    switch (static_cast<int>(origin)) {
    case mouse_release:
        // The chosen row becomes the first one: at position 4, a release on row 2 gives position
        // and selection 6. A position of 4.5 gives 6.5 and selection 6, the entry that
        // relabel_rows had put in that row.
        scroll_position += static_cast<float>(index);
        selection = static_cast<int>(std::max(scroll_position, 0.0f));
        update_header();
        relabel_rows();
        chosen = true;
        open = false;
        break;
    case mouse_left:
        hover_text.clear();
        break;
    case mouse_move:
        hover_text = label;
        break;
    default:
        break;
    }
    // Comes after the update, so an owner that calls get_selection from its command reads the new
    // entry. Moves and leaves are passed on too, and the origin tells them apart.
    if (command_target)
        command_target->command(static_cast<float>(command_code), 0, 0, origin);
}

void kro_choice2::handle_mouse(t_widget_mouse_event &event)
{
    // The base class is called directly, because kro_button would send a command for each mouse
    // event on the box.
    kro_widget::handle_mouse(event);
    if (event.code == mouse_release) {
        // Emptied here and filled again by paint while the list is open.
        list_rect.clear();
        if (!enabled)
            return;
        if (open) {
            // Closed without a choice: the list goes back to where it was.
            if (!chosen) {
                scroll_position = static_cast<float>(saved_scroll_position);
                relabel_rows();
            }
            open = false;
        } else {
            chosen = false;
            saved_scroll_position = static_cast<int>(scroll_position);
            open = true;
        }
    } else if (event.code == mouse_pressed_elsewhere && open) {
        const t_pixel p = gl_mouse_position();
        const float x0 = std::min(list_rect.x0, list_rect.x1), x1 = std::max(list_rect.x0, list_rect.x1);
        const float y0 = std::min(list_rect.y0, list_rect.y1), y1 = std::max(list_rect.y0, list_rect.y1);
        // A press inside the list leaves it open, so that the row under the mouse can still report
        // its release.
        if (p.x < x0 || p.x > x1 || p.y < y0 || p.y > y1)
            open = false;
    }
}

void kro_choice2::handle(wxMouseEvent &event)
{
    const int rotation = event.GetWheelRotation();
    const size_t count = item_count();
    // command fills hover_text while the mouse moves over a row and clears it when the mouse
    // leaves, which ties the wheel to the list under the mouse.
    if (rotation == 0 || !open || hover_text.length() <= 1 || count == 0)
        return;
    // One wheel event scrolls two entries: with 20 items the bar moves by 0.1, and paint turns
    // that into 0.1 * 20 = 2. A negative rotation lowers the value and so goes further down the
    // list.
    const float step = (rotation < 0 ? -2.0f : 2.0f) / static_cast<float>(count);
    scroll_bar.set_value(scroll_bar.get_value() + step);
}

void kro_choice2::paint()
{
    gl_translate(0, 0, 0.01);
    gl_set_color(grey);
    kro_button::paint();
    gl_set_color(grey);
    kro_button::draw_frame();

    gl_translate(0, 0, 0.01);
    const float h = get_height(), w = get_width();
    gl_push_matrix();
    gl_translate(w - 0.5f * h, 0.5f * h, 0);
    // The triangle points along -x; the quarter turn takes (-1, 0) to (0, -1), so the arrow of an
    // open list points down.
    if (open)
        gl_rotate(90, 0, 0, 1);
    const float arrow[6] = {0.3f * h, 0.3f * h, -0.3f * h, 0, 0.3f * h, -0.3f * h};
    gl_set_color(near_black);
    if (!draw_batch_add(batch_primitive::triangles, arrow, 3)) {
        glVertexPointer(2, GL_FLOAT, 0, arrow);
        gl_draw_arrays(GL_TRIANGLES, 0, 3);
    }
    gl_pop_matrix();

    gl_translate(0, 0, 0.01);
    gl_set_color(grey);
    header.enabled = enabled;
    header.paint_with_frame();

    if (open && enabled && rows.size() != 1) {
        const size_t count = item_count();
        if (items && count > 0) {
            const float p = scroll_bar.get_value();
            // With fewer items than rows nothing limits the position.
            const float limit = count >= rows.size() ? static_cast<float>(count - rows.size())
                                                     : std::numeric_limits<float>::max();
            scroll_position = std::min((1 - p) * static_cast<float>(count), limit);
            relabel_rows();
        }
        gl_translate(0, 0, 5.0);
        // Starts as the drop-down's own rectangle and grows by each painted row; handle_mouse
        // tests presses elsewhere against it.
        list_rect = t_rect(window_rect.x1, window_rect.y1, window_rect.x2, window_rect.y2);
        gl_push_matrix();
        const float column = static_cast<float>(rows.size());
        // With 5 rows the origin goes up 6, so the rows land at 5, 4, 3, 2 and 1, the last one
        // directly above the header.
        if (opens_upward)
            gl_translate(0, column + 1, 0);  // each row steps down one before it is painted
        try {
            int painted = 1;
            for (const kro_wptr<kro_textbutton> &r : rows) {
                gl_translate(0, -1, 0);
                kro_textbutton *row = r.get();
                if (row->get_text().empty())
                    continue;
                // Counts painted rows only, so the two shades alternate even when an empty entry
                // is skipped.
                if (painted % 2)
                    gl_set_color(grey.r * 0.95f, grey.g * 0.95f, grey.b * 0.95f, grey.a * 0.95f);
                else
                    gl_set_color(grey);
                row->paint();
                const t_widget_box e = row->get_window_extents();
                list_rect.unite(t_rect(e.x1, e.y1, e.x2, e.y2));
                ++painted;
            }
        } catch (...) {
            // A lost row makes get throw, and the matrix pushed above has to come off the stack
            // first.
            gl_pop_matrix();
            throw;
        }
        gl_pop_matrix();
        if (scrollbar_needed) {
            scroll_bar.bbox.y1 = opens_upward ? bbox.y2 : bbox.y1 - column;
            scroll_bar.bbox.y2 = opens_upward ? bbox.y2 + column : bbox.y1;
            gl_set_color(grey);
            scroll_bar.paint();
        }
    }
    // The lift of the open list stays on the owner's matrix, so that what
    // the owner draws next stays below the list.
    gl_translate(0, 0, -0.03);
}

void kro_choice2::save_xml(TiXmlNode *parent_node)
{
    if (!parent_node)
        return;
    TiXmlElement element("Choice2");
    element.SetAttribute("value", selection);
    kro_widget::save_xml(&element);
    parent_node->InsertEndChild(element);
}

void kro_choice2::load_xml(TiXmlElement *element, intptr_t context)
{
    if (!element)
        return;
    int elements = 0;
    if (element->QueryIntAttribute("elements", &elements) != TIXML_SUCCESS)
        elements = 0;
    int index = 0;
    bool have = false;
    if (elements > 0) {
        double fraction = 0;
        have = element->QueryDoubleAttribute("value", &fraction) == TIXML_SUCCESS && std::isfinite(fraction);
        // For 8 elements, 0.5 gives index 4. The clamp keeps the conversion to int defined, and
        // select_index refuses its lower bound -1.
        if (have)
            index = static_cast<int>(std::trunc(std::min(std::max(elements * fraction, -1.0), 1e9)));
    } else {
        have = element->QueryIntAttribute("value", &index) == TIXML_SUCCESS;
    }
    // Takes effect only if the items have been set before loading; without them select_index drops
    // the index.
    if (have)
        select_index(index);
    if (TiXmlElement *inner = element->FirstChildElement("InnerWidget"))
        kro_widget::load_xml(inner, context);
}
