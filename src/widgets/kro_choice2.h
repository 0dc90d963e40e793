#pragma once
// The drop-down list: a header showing the selected entry of a string list
// with an arrow at its right end; a click on the arrow opens a column of row
// buttons below it, or above it (lifted above its neighbours, with a scroll
// bar when the list is longer than the column). Owners keep the string list and lend it.
#include <set>

#include <wx/arrstr.h>
#include <wx/string.h>

#include "core/kro_rect.h"
#include "widgets/kro_button.h"
#include "widgets/kro_eventdispatcher.h"
#include "widgets/kro_scrollbar.h"
#include "widgets/kro_textbutton.h"

class wxMouseEvent;

class kro_choice2 : public kro_button, public kro_eventreceiver<wxMouseEvent> {
public:
    kro_choice2();
    ~kro_choice2() override;

    void handle_mouse(t_widget_mouse_event &event) override;
    void paint() override;
    int get_type_code() override { return 21; }
    // Element "Choice2": "value" is the selection index.
    void save_xml(TiXmlNode *parent_node) override;
    // Also reads older files, whose "elements" gives the count that the real
    // "value" is a fraction of.
    void load_xml(TiXmlElement *element, intptr_t context) override;
    // From 1 up a 1-based index, below 1 hundredths (0.03 and 3 select the
    // third entry); always tells the target.
    void set_value(float v) override;
    void set_x2(float x) override;
    // Rows and the header report here.
    void command(float code, float value, float value2, float origin) override;
    // The mouse wheel scrolls the open list.
    void handle(wxMouseEvent &event) override;

    // The list is borrowed: its owner keeps it alive or first sets null.
    void set_items(wxArrayString *list);
    void set_visible_rows(unsigned n);
    int get_selection() const { return selection; }
    wxString get_selection_text() const { return header.get_text(); }
    // Neither tells the command target.
    void set_selection(int index);
    void set_selection_by_text(const wxString &text);
    void relabel_rows();
    void update_header();
    // Relabels the rows of every drop-down (after the media lists changed).
    static void relabel_all();

    bool is_open() const { return open; }
    float get_scroll_position() const { return scroll_position; }
    unsigned get_visible_rows() const { return visible_rows; }
    kro_wptr<kro_textbutton> row(size_t i) const { return i < rows.size() ? rows[i] : kro_wptr<kro_textbutton>(); }

    std::vector<kro_wptr<kro_textbutton>> rows;
    kro_textbutton header;
    bool open = false;
    // The column of rows opens above the header, the first row at its top,
    // for a list whose owner draws other controls below it.
    bool opens_upward = false;
    t_rect list_rect;  // window pixels: the drop-down and its painted rows
    bool scrollbar_needed = false;
    int saved_scroll_position = 0;
    kro_scrollbar scroll_bar;
    unsigned visible_rows = 0;
    float scroll_position = 0;
    wxString hover_text;
    int selection = 0;
    bool chosen = false;
    wxArrayString *items = nullptr;

private:
    // The one rule of selecting by index: ignored without items, out of
    // range, or when the index is already the scroll position.
    void select_index(int index);
    size_t item_count() const { return items ? items->GetCount() : 0; }
};
