#pragma once
// The preload bank: the widget of the editor's "Preload" tab, a scrollable
// grid of rows x cols numbered places, each holding one preload clip. An open
// place shows its enlarged settings over the grid. The bank saves and loads
// the whole grid as a preload file, fills consecutive places from many media
// files at once, and fills queued places one per painted frame, so that a
// long load never stalls a frame.
//
// Place number n is places[n - 1]. GUI thread only.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clips/kro_preloadclip.h"
#include "widgets/kro_button.h"
#include "widgets/kro_filesaveable.h"
#include "widgets/kro_scrollbar.h"

class TiXmlElement;

// The button of a place: the drop target and click area of an empty place
// and the frame of a filled one.
class kro_preloadbutton : public kro_button {
public:
    ~kro_preloadbutton() override {}
    int get_type_code() override { return 15; }
};

// One place of the bank with its preload clip. A release of its button or
// of its collapsed clip opens it; "Close Preview" closes it.
class kro_preloadspacebase : public kro_widget {
public:
    explicit kro_preloadspacebase(unsigned number);
    ~kro_preloadspacebase() override;

    int get_type_code() override { return 43; }
    void handle_mouse(t_widget_mouse_event &) override {}
    void paint() override;
    // Origin 1 only: code 0 or 1 opens the place, 2 closes it.
    void command(float code, float value, float value2, float origin) override;

    virtual bool is_animated() { return false; }
    virtual float place_width() { return button.bbox.x2 - button.bbox.x1; }
    virtual float place_height() { return button.bbox.y2 - button.bbox.y1; }
    virtual float gap() { return 0.1f * place_width(); }
    virtual float vertical_gap() { return gap(); }
    virtual bool is_open() { return open; }

    kro_preloadbutton button;
    kro_preloadclip clip;
    bool open = false;
};

class kro_preloadbank : public kro_widget, public kro_filesaveable {
public:
    // A place waiting to be filled: a media file to open, else a stored
    // place element. One a peer's request queued is applied with the peer's
    // limits on what it opens.
    struct t_loaditem {
        std::string filename;
        std::unique_ptr<TiXmlElement> description;
        bool from_peer = false;
    };

    kro_preloadbank();
    ~kro_preloadbank() override;

    int get_type_code() override { return 42; }
    void handle_mouse(t_widget_mouse_event &) override {}
    void paint() override;
    void command(float, float, float, float) override {}

    // Once, by the owner: rows x cols places numbered from 1.
    void create_places(int rows, int cols);
    // Every place without medium and with its settings reset; the queue stays.
    void clear_places();
    // Through a temporary file renamed over the old one; a failure is
    // reported and returns false. Places still waiting in the queue are
    // written from what is queued for them.
    bool save_file(const wxFileName &file) override;
    // Parses the whole file first: a file that cannot be read, does not
    // parse or lacks the root element is reported and changes nothing.
    // Otherwise empties the places and queues the file's places.
    bool load_file(const wxFileName &file) override;
    bool save_file(const std::string &path) { return save_file(wxFileName(wxString::FromUTF8(path))); }
    bool load_file(const std::string &path) { return load_file(wxFileName(wxString::FromUTF8(path))); }
    // Rewrites the default preload file when it was the last file loaded,
    // then destroys every place.
    void save_default();
    // Asks for media files and a start place and queues them from there.
    void load_media_files();
    // Fills the queued place with the lowest number; false when none waits.
    bool apply_one_pending();
    // Whether the place at index (from 0) waits in the queue.
    bool is_queued(size_t index) const { return pending.count(int32_t(index)) > 0; }
    // The document a save writes, as text.
    std::string file_text();

    static std::string default_file();

    int32_t version = 0;
    kro_button backdrop;
    kro_scrollbar scrollbar;
    int32_t rows = 0;
    int32_t cols = 0;
    std::vector<std::unique_ptr<kro_preloadspacebase>> places;
    std::string current_file;
    std::map<int32_t, t_loaditem> pending;
    // The programming map drawn on the same tab, made by make_iomap.
    std::unique_ptr<kro_widget> iomap;
    // Makes the programming map of a new bank; installed at start-up by the
    // device layer. Unset, a bank has no map.
    static std::function<std::unique_ptr<kro_widget>()> make_iomap;
    // Switches the editor to the "Preload" tab; set by the owner.
    std::function<void()> show_tab;

private:
    void paint_grid(float W, float H, float aspect, float sbw);
};
