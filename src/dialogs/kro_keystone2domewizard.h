#pragma once
// The dome calibration wizard: imports the export of a projector calibration
// system (per projector i a warp tile "warpmap_<i>.png", a blending tile
// "blending_<i>.png" and a black-level tile "blackLevelAdjust_<i>.png", each
// also as ".bmp", all of the size of "warpmap_0.png") and assembles the tiles
// by the operator's projector layout into "warpmap.png", "blendmap.png" and
// "blackadjustmap.png" in the user's "domecalibration" data folder, where the
// dome warp pass reads them at its next start.
//
// Page one picks the export folder and counts the projectors; page two is a
// grid on which the operator numbers the projectors as their pictures tile
// the output: projector k in cell (row r, column c) has its tiles at
// (c x tile width, r x tile height) from the top left of each map. GUI thread
// only; the layout rules and the assembly also run without a display.
#include <string>
#include <vector>

#include <wx/grid.h>
#include <wx/string.h>
#include <wx/wizard.h>

#include "dialogs/wxFolderPage.h"

struct FIBITMAP;

// Limits of an export: projectors, and the edge and bytes of one map.
constexpr int kro_dome_max_projectors = 64;
constexpr int kro_dome_max_map_edge = 16384;
constexpr long long kro_dome_max_map_bytes = 256ll << 20;

// What the operator numbered on the layout grid, n x n cells of "%02i" texts.
struct kro_dome_layout {
    int projector_count = 0;
    int placed_count = 1;
    int first_row = 0, first_column = 0;
    std::vector<wxString> cells;  // row-major, n x n
    // The numbered block from (top, left) to (bottom, right), selected once
    // all projectors are placed.
    bool selected = false;
    int selection_top = 0, selection_left = 0, selection_bottom = 0, selection_right = 0;

    const wxString &cell(int row, int column) const { return cells[size_t(row) * projector_count + column]; }
    wxString &cell(int row, int column) { return cells[size_t(row) * projector_count + column]; }
    // The linear layout along the first row; a new count makes a new grid.
    void set_default_layout(int n);
    // Numbers the clicked cell; a full grid or a numbered cell starts over.
    void click(int row, int column);
    // Starts over: nothing numbered.
    void double_click();
    // The rectangle of the accepted layout, or the message and caption of
    // what is wrong with it.
    bool check(int &columns, int &rows, wxString &message, wxString &caption) const;
};

// The export's projector count: consecutive "warpmap_<i>.png" from 0, at
// most one above kro_dome_max_projectors.
int count_dome_warp_tiles(const wxString &folder);
// The tile file of a projector index: ".png", else ".bmp" when only that exists.
wxString dome_tile_path(const wxString &prefix_path, int index);
// What the folder page checks: the count and the tile size of
// "warpmap_0.png"; false with the message and caption to show.
bool check_dome_export(const wxString &folder, int &count, int &tile_width, int &tile_height, wxString &message,
                       wxString &caption);

// The map of the tiles of prefix_path (export folder + prefix) in the
// layout's rectangle, as a 32-bit picture; every tile's header is checked
// first (its size, warp tiles 32-bit), then the map's size. Null, with why,
// when any cell, tile or size is wrong.
FIBITMAP *assemble_dome_map(const wxString &prefix_path, const kro_dome_layout &layout, int columns, int rows,
                            int tile_width, int tile_height, std::string &why);
// Writes the picture as PNG under file_name in the user's "domecalibration"
// folder (made 0755 when missing), replacing the old file whole; "" or why not.
// The image library stores a fully opaque picture as RGB, which the dome pass
// reads back as the same RGBA.
std::string save_dome_map(FIBITMAP *map, const std::string &file_name);
// Assembles and saves the three maps; a map that fails is reported and not
// written (its old file stays), the others go on. The number written.
int write_dome_maps(const wxString &folder, const kro_dome_layout &layout, int columns, int rows, int tile_width,
                    int tile_height);

class kro_keystone2domefolderpage : public wxFolderPage {
public:
    kro_keystone2domefolderpage(wxWizard *parent, const wxString &label) : wxFolderPage(parent, label) {}
    ~kro_keystone2domefolderpage() override;
    bool TransferDataFromWindow() override;

    int projector_count = 0;
    int tile_width = 0;
    int tile_height = 0;
};

class kro_keystone2domelayoutpage : public wxWizardPageSimple {
public:
    explicit kro_keystone2domelayoutpage(wxWizard *parent);
    ~kro_keystone2domelayoutpage() override;
    bool TransferDataFromWindow() override;

    void OnShow(wxShowEvent &event);
    void OnIdle(wxIdleEvent &event);
    void OnCellClick(wxGridEvent &event);
    void OnCellDoubleClick(wxGridEvent &event);
    // The first-row layout for the folder page's count, shown on the grid.
    void set_default_layout(const kro_keystone2domefolderpage &folder_page);
    // Shows the layout's cells and selection on the grid.
    void show_layout();

    int columns = 0;
    int rows = 0;
    wxGrid *layout_grid = nullptr;
    kro_dome_layout layout;

private:
    bool shown = false;
    wxDECLARE_EVENT_TABLE();
};

// The modal wizard; after Finish the maps are written. Always 1.
int dome_wizard_run();
