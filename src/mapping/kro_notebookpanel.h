#pragma once
// A panel with a row of tabs along its top edge and one content area below
// them. Each page has a title and a drawing member of an owner object of
// type T; a tab's release makes its page the active one, whose member alone
// draws the content, clipped to the content area. Every command the panel
// hears (tab clicks included) goes on to its own command target.
// GUI thread only.
#include <algorithm>
#include <vector>

#include <wx/string.h>

#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "widgets/kro_panel.h"
#include "widgets/kro_textbutton.h"
#include "widgets/kro_widgetregistry.h"

template <typename T>
class kro_notebookpanel : public kro_panel {
public:
    using paint_member = void (T::*)();

    // One page; its tab button is its own and goes with it.
    struct callee {
        wxString title;
        T *owner = nullptr;
        paint_member paint = nullptr;
        kro_wptr<kro_textbutton> tab;
    };

    kro_notebookpanel() = default;
    ~kro_notebookpanel() override
    {
        while (!pages.empty()) {
            delete pages.back().tab.get_or_null();
            pages.pop_back();
        }
    }

    // Appends a page and makes the first page active.
    void add_page(const wxString &title, T *owner, paint_member member)
    {
        pages.push_back(make_page(int(pages.size()), title, owner, member));
        active_page = 0;
    }
    // Replaces page index (its old tab button is deleted), or appends when
    // there is no such page; the active page stays.
    void set_page(int index, const wxString &title, T *owner, paint_member member)
    {
        if (index >= 0 && size_t(index) < pages.size()) {
            delete pages[size_t(index)].tab.get_or_null();
            pages[size_t(index)] = make_page(index, title, owner, member);
            return;
        }
        pages.push_back(make_page(int(pages.size()), title, owner, member));
    }
    // Deletes the page's tab and the page; the first page becomes active
    // while pages remain.
    void remove_page(int index)
    {
        if (index < 0 || size_t(index) >= pages.size())
            return;
        delete pages[size_t(index)].tab.get_or_null();
        pages.erase(pages.begin() + index);
        for (size_t i = 0; i < pages.size(); ++i)
            pages[i].tab->set_command_target(kro_wptr<kro_widget>(this), int(i));
        active_page = pages.empty() ? -1 : 0;
    }

    void command(float code, float value, float value2, float origin) override
    {
        kro_panel::command(code, value, value2, origin);
        const int c = int(code);
        if (int(origin) == mouse_release && c >= 0 && size_t(c) < pages.size())
            active_page = c;
        if (command_target)
            command_target->command(float(command_code), value, value2, origin);
    }

    void paint() override
    {
        gl_matrix_guard matrix;
        gl_translate(0, 0, 0.01);
        gl_set_color(0.25f, 0.25f, 0.25f, 1);
        kro_widget::paint();
        if (pages.empty())
            return;
        gl_translate(0, 0, 0.01);
        {
            gl_matrix_guard row;
            gl_translate(bbox.x1, bbox.y2 - tab_height, 0);
            for (callee &page : pages) {
                kro_textbutton &tab = *page.tab;  // a lost tab throws "Null pointer"
                gl_set_color(0.35f, 0.35f, 0.35f, 1);
                tab.paint();
                gl_translate(tab.get_width(), 0, 0);
            }
        }
        gl_translate(0, 0, 0.01);
        {
            const t_widget_box panel = get_window_extents();
            const t_widget_box tab = pages.front().tab->get_window_extents();
            const float height = std::max(0.0f, (panel.y2 - panel.y1) - (tab.y2 - tab.y1));
            gl_scissor_guard clip(panel.x1, panel.y1, panel.x2, panel.y1 + height);
            if (active_page >= 0 && size_t(active_page) < pages.size()) {
                const callee &page = pages[size_t(active_page)];
                gl_matrix_guard content;
                gl_translate(bbox.x1, bbox.y2 - tab_height, 0);
                (page.owner->*page.paint)();
            }
        }
        {
            gl_capability_guard depth(GL_DEPTH_TEST, false);
            gl_set_color(0.75f, 0.75f, 0.75f, 1);
            draw_bbox_outline();
            gl_set_color(1, 0.6314f, 0, 1);
            draw_tab_loop();
        }
        if (show_scrollbar) {
            place_scrollbar();
            paint_scrollbar();
        }
    }

    // The orange loop around the content area, open at the active tab.
    void draw_tab_loop()
    {
        const float h = tab_height, w = tab_width, a = float(active_page);
        const float x1 = bbox.x1, y1 = bbox.y1, x2 = bbox.x2, y2 = bbox.y2;
        gl_begin(GL_LINE_LOOP);
        glVertex2f(x1, y1);
        glVertex2f(x1, y2 - h);
        glVertex2f(x1 + a * w, y2 - h);
        glVertex2f(x1 + a * w, y2);
        glVertex2f(x1 + (a + 1) * w, y2);
        glVertex2f(x1 + (a + 1) * w, y2 - h);
        glVertex2f(x2, y2 - h);
        glVertex2f(x2, y1);
        glVertex2f(x1, y1);
        glEnd();
    }

    std::vector<callee> pages;
    int active_page = -1;
    float tab_height = 1.0f;
    float tab_width = 3.5f;

private:
    callee make_page(int index, const wxString &title, T *owner, paint_member member)
    {
        // A page often changes from inside a press (a point or an element
        // asking for its inspector); registering the new tab must not end
        // that press's drag.
        const kro_wptr<kro_widget> captured = widget_registry ? widget_registry->pressed : kro_wptr<kro_widget>();
        auto *tab = new kro_textbutton(title);
        if (widget_registry && captured)
            widget_registry->pressed = captured;
        tab->set_bbox(0, 0, tab_width, tab_height);
        tab->alignment = 1;
        tab->set_command_target(kro_wptr<kro_widget>(this), index);
        return callee{title, owner, member, kro_wptr<kro_textbutton>(tab)};
    }
};
