#pragma once
// A cel: one grid cell of a playlist page holding one action (trigger a
// preload place or a text, fade or clear its column, send IO, DMX or MIDI,
// load a keystone file, step on, jump by time or date), run when the page
// fires its row. Every later step of an action (start delay, fade-out point,
// end of clip, end of a fade, auto step, the wait of a "manual, end clip"
// cel) is a one-shot value condition that sends one of the internal codes
// back to the cel on the first frame at which it holds; a cel keeps no timer.
//
// The first cel builds the inspector controls that all cels share; the last
// one deletes them. GUI thread only.
#include <cstdint>
#include <initializer_list>
#include <utility>

#include <wx/arrstr.h>
#include <wx/event.h>

#include "playlist/kro_playlistitem_state.h"
#include "widgets/kro_textbutton.h"

class kro_playlistcontainer;
class kro_layer;
class kro_clip;
class kro_choice;
class kro_choice2;
class kro_editabletextbutton;
class kro_intcontrol;
class kro_slider_ext;
class kro_texturedbutton;
class kro_filenamebutton;
class TiXmlElement;
class wxMenu;
class TiXmlNode;
class kro_preloadclip;
class kro_patch;

// The clip of the preload place numbered from 1; null outside the bank.
kro_preloadclip *playlist_preload_place(int index);

class kro_playlistitem : public kro_textbutton, public wxEvtHandler, private kro_playlistitem_state {
public:
    // Codes the cel's own conditions send it; accepted from any origin.
    enum : int {
        code_end_fade_out = 27,
        code_remove_layer = 28,
        code_auto_step_jump = 29,
        code_end_clip_go = 30,
        code_start_delay = 31,
    };
    // Ids of the cel menu's entries.
    enum : int {
        id_trigger = 20000,
        id_fade = 20001,
        id_clear_column = 20002,
        id_auto_step = 20003,
        id_io_command = 20004,
        id_load_keystone = 20005,
        id_send_dmx = 20006,
        id_send_midi = 20007,
        id_time_condition = 20008,
        id_date_condition = 20009,
        id_insert_cel = 20010,
        id_insert_cue = 20011,
        id_remove_cel = 20012,
        id_remove_cue = 20013,
        id_insert_column = 20014,
        id_remove_column = 20015,
        id_clear_cel = 20016,
        id_copy = 20017,
        id_paste = 20018,
    };

    kro_playlistitem(kro_playlistcontainer *page, int column, int cue);
    ~kro_playlistitem() override;

    int get_type_code() override { return 27; }
    void handle_mouse(t_widget_mouse_event &event) override;
    // Pastes the settings of the selected cel (another one, type 27).
    bool take_value_of_selected() override;
    void command(float code, float value, float value2, float origin) override;
    void save_xml(TiXmlNode *parent_node) override { save(parent_node); }
    void load_xml(TiXmlElement *element, intptr_t) override { load(element); }
    // The dragged right edge sets the width of the cel's column (at least 1).
    void on_user_resize(float x1, float y1, float x2, float y2) override;

    // --- the settings record
    // Every setting to its default and the label empty; the DMX and MIDI
    // numbers and the two pool texts keep their values. No undo step.
    void reset();
    // The record with the current label as comment.
    kro_playlistitem_state get_state() const;
    // Takes every field and the label, then redraws the pooled numbers.
    void set_state(const kro_playlistitem_state &state);
    // Copies the source's settings through a "PlaylistItem" element (the
    // position stays this cel's), resets the source for a move, and records
    // one undo step of the playlist.
    void take_settings_from(kro_playlistitem &source, bool clear_source);
    // Appends one "PlaylistItem" element to the parent.
    void save(TiXmlNode *parent_node);
    // Reads the attributes of a "PlaylistItem" element; a missing attribute
    // keeps its field.
    void load(const TiXmlElement *element);
    // The page's template becomes this cel's record while remember_edits is set.
    void store_as_template();
    const kro_playlistitem_state &settings() const { return *this; }
    cel_type type() const { return cel_type(Type); }

    // --- the widget
    // The grid's face: the label naming the action, the waiting or jumped
    // colour, the progress bar along the bottom and the drop-target frame.
    void draw_face();
    // The label draw_face gives the cel.
    wxString face_label();
    // How far a running clip or auto step has got (above 1 when overdue).
    double progress();
    // The entries of the cel menu, in their order, with their submenus.
    static void build_menu(wxMenu &menu);
    void stop_auto_step();
    bool is_manual_end_clip() const;
    // A trigger of media whose place number is not one of the preload
    // bank's: it fires nothing, and its face is framed in red.
    bool names_missing_place() const;
    void draw_caption(double width, const wxString &text);
    void cursor_row_hook() {}
    void bind_inspector();
    // A trigger cel takes the place its control shows, the number clamped
    // into the preload bank (none becomes place 1), so that its form is
    // drawn and edited; nothing without a bank.
    void take_shown_place();
    void draw_inspector();
    // The page's template, then the type; one undo step unless the type
    // sends DMX or MIDI.
    void choose_action(int new_type);

    // --- a patch dropped on the cel
    // Loads every clip of the patch into the next free preload place and
    // makes this cel and the cels to its right triggers of those places, one
    // undo step each; warns and stops when columns or places run out.
    int import_patch(const kro_wptr<kro_patch> &patch);

    // --- the actions
    void execute();
    void trigger();
    void start_clip();
    void fade_column();
    void end_fade_out();
    void remove_layer();
    kro_wptr<kro_clip> running_clip();
    // This cel lies above the row being fired; fired is that row's cel of
    // the same column.
    void release(kro_playlistitem &fired);
    void arm_end_clip_go();
    void stop();
    void prepare_media();
    // What is left of the cel's work: a fade's longer time, an auto step's
    // wait, a trigger's clip on its layer (else its preload clip's length).
    int duration_ms();
    void suspend_clip(bool suspend);

    // --- jumps and conditions
    void start_auto_step();
    void auto_step_jump();
    void check_time_condition();
    void check_date_condition();
    void condition_jump();

    int get_column() const { return column; }
    int get_cue() const { return cue; }
    void set_position(int c, int r)
    {
        column = c;
        cue = r;
    }

    bool remember_edits = false;
    // Set while bind_inspector loads the controls.
    bool binding = false;
    kro_playlistcontainer *page = nullptr;
    int column = 0;
    int cue = 0;
    kro_wptr<kro_layer> running_layer;
    int64_t auto_step_started = 0;  // show clock (ms) at which the auto step began, 0 none
    bool jumped = false;
    bool drop_highlight = false;
    bool waiting = false;

    // --- shared by every cel
    static int instance_count;
    static kro_wptr<kro_choice> clear_on_end_choice;
    static kro_wptr<kro_choice> clear_after_fade_choice;
    static kro_wptr<kro_choice2> play_mode_choice;
    static kro_wptr<kro_choice2> trigger_mode_choice;
    static kro_wptr<kro_choice2> trigger_source_choice;
    static kro_wptr<kro_editabletextbutton> title_text_button;
    static kro_wptr<kro_intcontrol> start_delay_control;
    static kro_wptr<kro_intcontrol> fade_in_control;
    static kro_wptr<kro_intcontrol> fade_out_control;
    static kro_wptr<kro_intcontrol> preload_index_control;
    static kro_wptr<kro_intcontrol> repeat_control;
    static kro_wptr<kro_intcontrol> fade_target_time_control;
    static kro_wptr<kro_slider_ext> fade_target_value_slider;
    static kro_wptr<kro_textbutton> caption_button;
    static kro_wptr<kro_editabletextbutton> io_command_button;
    static kro_wptr<kro_intcontrol> dmx_channel_control;
    static kro_wptr<kro_intcontrol> dmx_value_control;
    static kro_wptr<kro_intcontrol> midi_device_control;
    static kro_wptr<kro_intcontrol> midi_channel_control;
    static kro_wptr<kro_intcontrol> midi_value_control;
    static kro_wptr<kro_texturedbutton> preview_button;
    static kro_wptr<kro_filenamebutton> keystone_file_button;
    static kro_wptr<kro_deletebutton> keystone_clear_button;
    static kro_wptr<kro_choice2> switch_choice;
    static kro_wptr<kro_textbutton> date_button;
    static kro_wptr<kro_textbutton> time_button;
    static kro_wptr<kro_choice2> jump_direction_choice;
    static kro_wptr<kro_intcontrol> jump_amount_control;
    static kro_wptr<kro_textbutton> jump_name_button;
    // The item lists of the drop-down choices.
    static wxArrayString play_mode_items, trigger_mode_items, trigger_source_items, switch_items,
        jump_direction_items;

private:
    void build_shared_controls();
    // The form of the cel's type, from the left end of its first row.
    void draw_form(float W, float H);
    // Each caption across the width, then its control; the next field
    // starts one width to the right of the last caption's end.
    void number_row(float width, std::initializer_list<std::pair<const char *, kro_wptr<kro_intcontrol> *>> fields);
    void draw_trigger_form(float W, float H);
    void draw_condition_form(float W, kro_textbutton &moment, const char *help);
    // The name of the cue for "Go to", else the number of cues.
    void draw_jump_target();
    // The cel menu, popped up through the asker; the chosen entry reaches
    // the cel's event table.
    void open_menu();
    void run_internal_command(int code);
    void run_inspector_command(int code);
    // The date, time and cue-comment dialogs of codes 21, 22 and 26.
    void ask_date();
    void ask_time();
    void ask_jump_name();
    static wxString date_text(int64_t ms);
    static wxString time_text(int64_t ms);
    static void delete_shared_controls();
    // The row a jump goes to; for "Go forward" and "Go back" the amount is
    // then redrawn from its pool.
    int jump_target();
    void redraw_pools();
    void record_undo();
    // A fade of the layer's opacity from its current value.
    void fade_layer(kro_layer &layer, double to, int64_t duration_ms);
    // The cel menu's entries.
    void on_choose_action(wxCommandEvent &event);
    void on_insert_cel(wxCommandEvent &event);
    void on_insert_cue(wxCommandEvent &event);
    void on_remove_cel(wxCommandEvent &event);
    void on_remove_cue(wxCommandEvent &event);
    void on_insert_column(wxCommandEvent &event);
    void on_remove_column(wxCommandEvent &event);
    void on_clear_cel(wxCommandEvent &event);
    void on_copy(wxCommandEvent &event);
    void on_paste(wxCommandEvent &event);

    wxDECLARE_EVENT_TABLE();
};
