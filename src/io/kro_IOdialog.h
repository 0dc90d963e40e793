#pragma once
// "Midi,Keyboard,DMX": the device settings dialog. Six pages: the mapping
// lines of the control devices, DMX and Art-Net, OSC, the MIDI ports and
// the analyser, the audio devices and clip sound, and the Wii switch. The
// main window's IO settings command fills pages 2 to 6 from the
// configuration store (`read_settings`) and, after OK, stores them back
// (`write_settings`); Cancel stores nothing. Every control's window name is
// its member name.
#include <map>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "core/kro_config.h"

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxComboBox;
class wxListBox;
class wxListCtrl;
class wxNotebook;
class wxPanel;
class wxRadioBox;
class wxScrolledWindow;
class wxSlider;
class wxSpinCtrl;
class wxStaticBox;
class wxStaticText;
class wxTextCtrl;
class wxListEvent;
class wxBookCtrlEvent;
class wxScrollEvent;
struct eventmap;
class kro_iobase;

enum {
    kro_id_iodialog_ok = 5100,
    kro_id_iodialog_cancel = 5101,
};

class kro_IOdialog : public wxDialog {
public:
    kro_IOdialog(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &position = wxDefaultPosition,
                 const wxSize &size = wxDefaultSize);
    // Settles unapplied edits of the mapping lines, withdraws a pending
    // learn; nothing escapes it.
    ~kro_IOdialog() override;

    // Fills the controls of pages 2 to 6 from the store (a missing key is
    // written with its default), the send filter's default from the OSC
    // object's current filter, and the MIDI list from the ports found.
    void read_settings(kro_config &cfg, const wxString &current_filter, const std::vector<std::string> &midi_ports);
    // Stores every control of pages 2 to 6 but the send filter, which the
    // caller hands to the OSC object. A value the store held that its
    // control could not show goes back unchanged unless the control was
    // changed.
    void write_settings(kro_config &cfg) const;

    // The event page: the mapping lines of the chosen device are copies,
    // handed to the device only when the operator answers Yes.
    virtual void on_spare_event(wxCommandEvent &event);
    virtual void on_suggestion_choice(wxCommandEvent &event);
    virtual void on_library_button(wxCommandEvent &event);
    virtual void on_device_choice(wxCommandEvent &event);
    void load_lines();
    void fill_event_list();
    void clear_lines();
    void swap_lines(int from, int to);
    void on_line_selected(wxListEvent &event);
    void on_up(wxCommandEvent &event);
    void on_down(wxCommandEvent &event);
    void on_add(wxCommandEvent &event);
    void on_remove(wxCommandEvent &event);
    void on_apply(wxCommandEvent &event);
    void on_learn(wxCommandEvent &event);
    void on_type_changed(wxCommandEvent &event);
    void on_console_check(wxCommandEvent &event);
    void on_load(wxCommandEvent &event);
    void on_save(wxCommandEvent &event);
    void on_save_html(wxCommandEvent &event);
    void on_page_changing(wxBookCtrlEvent &event);
    void on_char_hook(wxKeyEvent &event);
    void on_key_down(wxKeyEvent &event);
    void on_key_up(wxKeyEvent &event);
    // Asks "Use Event Map Changes?" while there are unapplied edits; Yes
    // hands the lines to the device, No forgets that they changed.
    void apply_changes();

    // The audio page: the devices and rates the audio manager knows, and
    // reopening the stream with the chosen ones.
    void fill_audio_page();
    void on_latency_scroll(wxScrollEvent &event);
    void on_reopen_audio(wxCommandEvent &event);

    // The table of the lines as the HTML export writes it.
    std::string html_table() const;

    // "Host/prefix" as typed or chosen: the text before the first "/",
    // outer blanks trimmed.
    static std::string host_text(const wxString &text);
    // What is wrong with a host combo's text ("" when nothing): the text
    // before a "/" or a blank must be an IPv4 address or a host name, and a
    // "/" be followed by a prefix length of 0 to 32 (then a blank and a
    // comment may follow, as in the combos' entries).
    static wxString host_problem(const wxString &text);
    // Shows the first problem of the three host combos under them and
    // lets OK store only texts without one.
    void check_hosts();

    wxNotebook *notebook = nullptr;
    wxPanel *events_page = nullptr;
    wxPanel *dmx_page = nullptr;
    wxScrolledWindow *osc_page = nullptr;
    wxPanel *midi_page = nullptr;
    wxPanel *audio_page = nullptr;
    wxPanel *wii_page = nullptr;

    // Event page.
    wxChoice *device_choice = nullptr;
    wxListCtrl *event_list = nullptr;
    wxButton *up_button = nullptr;
    wxButton *down_button = nullptr;
    wxButton *add_button = nullptr;
    wxButton *remove_button = nullptr;
    wxButton *load_button = nullptr;
    wxButton *save_button = nullptr;
    wxButton *html_button = nullptr;
    wxStaticText *event_label = nullptr;
    wxButton *learn_button = nullptr;
    wxTextCtrl *event_text = nullptr;
    wxChoice *suggestion_choice = nullptr;
    wxComboBox *receiver_combo = nullptr;
    wxComboBox *type_combo = nullptr;
    wxComboBox *time_combo = nullptr;
    wxComboBox *value_combo = nullptr;
    wxTextCtrl *script_text = nullptr;
    wxCheckBox *console_check = nullptr;
    wxButton *apply_button = nullptr;

    // "DMX/Artnet".
    wxCheckBox *artnet_open_check = nullptr;
    wxTextCtrl *artnet_interface_text = nullptr;
    wxSpinCtrl *artnet_port_spin = nullptr;
    wxSpinCtrl *artnet_subnet_spin = nullptr;
    wxTextCtrl *artnet_shortname_text = nullptr;
    wxTextCtrl *artnet_longname_text = nullptr;
    wxCheckBox *enttec_check = nullptr;
    wxCheckBox *showjockey_check = nullptr;
    wxCheckBox *de_check = nullptr;
    wxStaticBox *citp_box = nullptr;
    wxCheckBox *citp_open_check = nullptr;
    wxStaticText *citp_port_label = nullptr;
    wxSpinCtrl *citp_port_spin = nullptr;
    wxStaticText *citp_library_label = nullptr;
    wxTextCtrl *citp_library_text = nullptr;
    wxButton *citp_library_button = nullptr;
    wxStaticText *citp_name_label = nullptr;
    wxTextCtrl *citp_name_text = nullptr;
    wxCheckBox *butler_check = nullptr;
    wxStaticText *patchelor_label = nullptr;
    wxTextCtrl *patchelor_text = nullptr;
    wxButton *patchelor_button = nullptr;

    // "OSC".
    wxCheckBox *osc_receive_check = nullptr;
    wxSpinCtrl *osc_receive_port_spin = nullptr;
    wxCheckBox *osc_log_check = nullptr;
    wxCheckBox *osc_ignore_clear_check = nullptr;
    wxCheckBox *rs232_connect_check = nullptr;
    wxSpinCtrl *rs232_port_spin = nullptr;
    wxCheckBox *rs232_translate_check = nullptr;
    wxCheckBox *osc_send_check = nullptr;
    wxSpinCtrl *osc_send_port_spin = nullptr;
    wxComboBox *osc_send_host_combo = nullptr;
    wxTextCtrl *osc_filter_text = nullptr;
    wxCheckBox *timesync_check = nullptr;
    wxComboBox *timesync_host_combo = nullptr;
    wxCheckBox *forward_events_check = nullptr;
    wxCheckBox *reply_check = nullptr;
    wxSpinCtrl *reply_port_spin = nullptr;
    wxComboBox *reply_host_combo = nullptr;
    wxStaticText *osc_host_status = nullptr;

    // "MIDI/Generators".
    wxListBox *midi_device_list = nullptr;
    wxStaticText *midi_ports_line = nullptr;
    wxCheckBox *midi_translate_note_check = nullptr;
    wxCheckBox *motorfader_check = nullptr;
    wxCheckBox *mtc_sync_check = nullptr;
    wxCheckBox *timecode_playlist_check = nullptr;
    wxCheckBox *analyzer_check = nullptr;
    wxSpinCtrl *analyzer_channels_spin = nullptr;
    wxCheckBox *beatloop_check = nullptr;
    wxRadioBox *beat_detection_radio = nullptr;

    // "Audio Devices".
    wxCheckBox *audio_open_check = nullptr;
    wxChoice *audio_out_choice = nullptr;
    wxChoice *audio_in_choice = nullptr;
    wxChoice *samplerate_choice = nullptr;
    wxSlider *latency_slider = nullptr;
    wxButton *reopen_button = nullptr;
    wxCheckBox *cascading_fade_check = nullptr;
    wxCheckBox *silent_clips_check = nullptr;

    // "Wii".
    wxCheckBox *wii_open_check = nullptr;

    wxButton *ok_button = nullptr;
    wxButton *cancel_button = nullptr;

    // The mapping lines of the device being edited (owned), the device, and
    // the editor's state.
    std::vector<eventmap *> lines;
    kro_iobase *device = nullptr;
    bool changed = false;
    int current_line = -1;

private:
    // Shows line index in the editor fields.
    void show_line(int index);
    // Takes the dialog's learn requests off the device and shows the current
    // line's event again.
    void withdraw_learn();
    // Keys reach the keyboard device unless the focus is in a control that
    // takes typed text.
    void pass_key(wxKeyEvent &event, bool down, bool up);
    // "Please select IO first" without a device.
    bool have_device() const;

    void set_properties();
    void do_layout();

    void make_group_boxes();
    void build_event_page();
    void build_dmx_page();
    void build_osc_page();
    void build_midi_page();
    void build_audio_page();
    void build_wii_page();

    // One setting of pages 2 to 6 and its control.
    struct t_setting {
        enum class t_kind { check, spin, text, host, radio };
        t_kind kind;
        wxWindow *control;
        const char *section, *key;
        int number_default;
        const char *text_default;
    };
    std::vector<t_setting> settings() const;

    // What read_settings found for each setting with a number, and what its
    // control then showed.
    struct t_filled {
        int stored, shown;
    };
    std::vector<t_filled> filled;

    std::map<std::string, wxStaticBox *> group_boxes;
    std::vector<wxWindow *> citp_group;

    wxDECLARE_EVENT_TABLE();
};
