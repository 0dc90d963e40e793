/*
 * Joins a folder of calibration pictures, one per projector, into three maps in the
 * "domecalibration" data folder. dome_wizard_run() chains two pages: the folder page counts the
 * warp tiles and takes the tile size from the first, and the layout page lets the user click the
 * projectors' places into a grid. The projector count passes from the first page to the second
 * whenever the layout page is shown. write_dome_maps() runs only after the wizard is finished, so
 * it works with the columns and rows that the layout check has filled in.
 */
#include "dialogs/kro_keystone2domewizard.h"

#include <memory>
#include <string>
#include <vector>

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include "core/kro_config.h"
#include "core/kro_datapath.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_pictureheader.h"
#include "widgets/kro_asker.h"
// After every wx header: FreeImage's own Windows type names would mislead
// wx's platform test.
#include <FreeImage.h>

// The image library writes an opaque 32-bit picture as RGB; the maps are
// written as RGBA PNG by stb's writer, used by this file alone.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

struct bitmap_deleter {
    // Lets bitmap_ptr free a picture on each early return; unique_ptr does not call it for null.
    void operator()(FIBITMAP *b) const { FreeImage_Unload(b); }
};
using bitmap_ptr = std::unique_ptr<FIBITMAP, bitmap_deleter>;

// At least two digits: 3 becomes "03" and 12 stays "12". assemble_dome_map() reads the text back
// with ToLong, whose default base 10 takes "08" as 8 and not as a malformed octal number.
wxString number_text(int k) { return wxString::Format("%02i", k); }

// The header of a picture file: format, size and depth, without its pixels.
struct tile_header {
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    int width = 0, height = 0, bpp = 0;
};

// On false, why names the file and the reason, and out may be partly filled. The format comes from
// the file's contents and not from its extension.
bool read_tile_header(const wxString &path, tile_header &out, std::string &why)
{
    const std::string file = path.utf8_string();
    if (!wxFileName::FileExists(path)) {
        why = file + " is missing";
        return false;
    }
    out.format = FreeImage_GetFileType(file.c_str(), 0);
    if (out.format == FIF_UNKNOWN) {
        why = file + " is no picture";
        return false;
    }
    // This stands before FreeImage_Load, so a refused file is not handed to the decoder, not even
    // for its header.
    const std::string refusal = kro_picture_header_refusal(file, out.format);
    if (!refusal.empty()) {
        why = file + ": " + refusal;
        return false;
    }
    bitmap_ptr header(FreeImage_Load(out.format, file.c_str(), FIF_LOAD_NOPIXELS));
    if (!header) {
        why = file + " cannot be read";
        return false;
    }
    out.width = static_cast<int>(FreeImage_GetWidth(header.get()));
    out.height = static_cast<int>(FreeImage_GetHeight(header.get()));
    out.bpp = static_cast<int>(FreeImage_GetBPP(header.get()));
    return true;
}

}  // namespace

// --- the layout rules

void kro_dome_layout::set_default_layout(int n)
{
    // A square of n by n cells has room for each arrangement of n projectors, from a single row to
    // a single column.
    if (n != projector_count || cells.size() != size_t(n) * size_t(n)) {
        projector_count = n;
        cells.assign(size_t(n) * size_t(n), wxString());
    }
    // The default is one row from the top left. On an empty grid with n = 3, cells (0, 0) to (0,
    // 2) get "01", "02" and "03", and check() then yields 3 columns and 1 row without a click.
    for (int i = 0; i < n; ++i) {
        placed_count = i + 1;
        if (i == 0)
            first_row = first_column = 0;
        cell(0, i) = number_text(i + 1);
    }
    selected = n > 0;
    selection_top = selection_left = selection_bottom = 0;
    selection_right = n - 1;
}

void kro_dome_layout::double_click()
{
    placed_count = 0;
    for (wxString &c : cells)
        c.clear();
}

// Gives the next projector number to the clicked cell. Clicks outside the grid change nothing.
void kro_dome_layout::click(int row, int column)
{
    const int n = projector_count;
    if (row < 0 || column < 0 || row >= n || column >= n)
        return;
    // With all projectors placed, or on a cell already taken, the click starts a new layout and is
    // itself its first projector: the reset sets placed_count to 0, which the next test relies on.
    if (placed_count == n || !cell(row, column).empty())
        double_click();
    if (placed_count == 0) {
        first_row = row;
        first_column = column;
    }
    ++placed_count;
    selected = placed_count == n;
    if (selected) {
        // The block spans the first and the last clicked cell, in whichever direction the user
        // went. With n = 4 and clicks on (0, 0), (0, 1), (1, 0) and (1, 1) it covers rows 0 to 1
        // and columns 0 to 1.
        selection_top = std::min(first_row, row);
        selection_bottom = std::max(first_row, row);
        selection_left = std::min(first_column, column);
        selection_right = std::max(first_column, column);
    }
    cell(row, column) = number_text(placed_count);
}

// Sets columns and rows on success only; on failure it sets message and caption instead. The order
// of the tests decides which message a layout with several faults gets.
bool kro_dome_layout::check(int &columns, int &rows, wxString &message, wxString &caption) const
{
    const int n = projector_count;
    if (placed_count != n || n == 0) {
        message = wxString::Format("Projector count must be: %d", n);
        caption = "Projectors missing";
        return false;
    }
    if (cell(0, 0).empty()) {
        message = "Projector count must start at top left field ";
        caption = "Projectors missarangement";
        return false;
    }
    int last_row = 0, last_column = 0;
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) {
            if (cell(r, c).empty())
                continue;
            // A filled cell needs filled neighbours to its left and above, unless it lies on that
            // edge. This alone lets an L shape through: with (0, 0), (0, 1) and (1, 0) filled each
            // cell passes, and only the rectangle test below finds (1, 1) empty.
            if ((c > 0 && cell(r, c - 1).empty()) || (r > 0 && cell(r - 1, c).empty())) {
                message = "Projector layout has gaps";
                caption = "Projector layout gaps";
                return false;
            }
            last_row = std::max(last_row, r);
            last_column = std::max(last_column, c);
        }
    // Only a full rectangle is assembled: a shorter lower row is a gap too.
    for (int c = 0; c <= last_column; ++c)
        for (int r = 0; r <= last_row; ++r)
            if (cell(r, c).empty()) {
                message = "Projector layout has gaps";
                caption = "Projector layout gaps";
                return false;
            }
    columns = last_column + 1;
    rows = last_row + 1;
    return true;
}

// --- the export and the maps

int count_dome_warp_tiles(const wxString &folder)
{
    int count = 0;
    // Counts up from warpmap_0.png and stops at the first number missing, so files 0, 1 and 3
    // count as 2. The loop may go one past the maximum, which is how check_dome_export() tells too
    // many from just enough.
    while (count <= kro_dome_max_projectors &&
           wxFileName::FileExists(folder + wxString::Format("/warpmap_%i.png", count)))
        ++count;
    return count;
}

// PNG wins where both exist. If neither does, the PNG path is returned, and the later "is missing"
// message names that file.
wxString dome_tile_path(const wxString &prefix_path, int index)
{
    const wxString png = prefix_path + wxString::Format("%d.png", index);
    if (wxFileName::FileExists(png))
        return png;
    const wxString bmp = prefix_path + wxString::Format("%d.bmp", index);
    return wxFileName::FileExists(bmp) ? bmp : png;
}

// The count looks at PNG names alone, and the size of warpmap_0.png becomes the size
// assemble_dome_map() demands of every tile in all three maps. On failure the tile sizes stay as
// they were.
bool check_dome_export(const wxString &folder, int &count, int &tile_width, int &tile_height, wxString &message,
                       wxString &caption)
{
    caption = "Export erroneous";
    count = count_dome_warp_tiles(folder);
    if (count == 0) {
        message = "No warpmaps found";
        return false;
    }
    if (count > kro_dome_max_projectors) {
        message = wxString::Format("More than %d warpmaps found", kro_dome_max_projectors);
        return false;
    }
    tile_header header;
    std::string why;
    if (!read_tile_header(folder + "/warpmap_0.png", header, why) || header.width < 1 || header.height < 1) {
        message = "Cannot open warpmap";
        return false;
    }
    tile_width = header.width;
    tile_height = header.height;
    return true;
}

// Returns a 32-bit picture the caller must free, or null with the reason in why. A first pass
// checks the headers of all tiles before the map is allocated; a second loads and pastes them one
// by one, so only one tile's pixels are held beside the map.
FIBITMAP *assemble_dome_map(const wxString &prefix_path, const kro_dome_layout &layout, int columns, int rows,
                            int tile_width, int tile_height, std::string &why)
{
    if (columns < 1 || rows < 1 || tile_width < 1 || tile_height < 1 || columns > layout.projector_count ||
        rows > layout.projector_count) {
        why = "the layout is empty";
        return nullptr;
    }
    // Widened before multiplying, since two int values could overflow. The edges are tested first,
    // so the byte product is formed only from bounded numbers. Two columns of 1920 pixels give a
    // map width of 3840.
    const long long map_width = static_cast<long long>(columns) * tile_width;
    const long long map_height = static_cast<long long>(rows) * tile_height;
    if (map_width > kro_dome_max_map_edge || map_height > kro_dome_max_map_edge ||
        map_width * map_height * 4 > kro_dome_max_map_bytes) {
        why = "the map would be " + std::to_string(map_width) + " x " + std::to_string(map_height) +
              " pixels, more than " + std::to_string(kro_dome_max_map_edge) + " a side or 256 MiB";
        return nullptr;
    }
    // The warp tiles' alpha carries the low byte of y: they must have it.
    const bool warp = prefix_path.EndsWith("warpmap_");
    struct placed_tile {
        wxString path;
        tile_header header;
        int column, row;
    };
    std::vector<placed_tile> tiles;
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r) {
            const wxString &text = layout.cell(r, c);
            long k = 0;
            if (text.empty() || !text.ToLong(&k) || k < 1 || k > layout.projector_count) {
                why = "cell (" + std::to_string(r) + ", " + std::to_string(c) + ") holds no projector number";
                return nullptr;
            }
            // Projectors are numbered from 1 in the grid and from 0 in the file names: a cell with
            // "03" takes warpmap_2.png.
            placed_tile tile{dome_tile_path(prefix_path, static_cast<int>(k - 1)), {}, c, r};
            if (!read_tile_header(tile.path, tile.header, why))
                return nullptr;
            if (tile.header.width != tile_width || tile.header.height != tile_height) {
                why = tile.path.utf8_string() + " is " + std::to_string(tile.header.width) + " x " +
                      std::to_string(tile.header.height) + ", not the size of warpmap_0.png";
                return nullptr;
            }
            // Checked on the file's own depth, because the conversion in the second pass would
            // give a tile without alpha a made-up one. The other two maps accept other depths and
            // are converted there.
            if (warp && tile.header.bpp != 32) {
                why = tile.path.utf8_string() + " has " + std::to_string(tile.header.bpp) +
                      " bits per pixel: a warp tile needs 32 (its alpha carries y)";
                return nullptr;
            }
            tiles.push_back(tile);
        }
    bitmap_ptr map(FreeImage_Allocate(static_cast<int>(map_width), static_cast<int>(map_height), 32));
    if (!map) {
        why = "out of memory";
        return nullptr;
    }
    for (const placed_tile &tile : tiles) {
        bitmap_ptr picture(FreeImage_Load(tile.header.format, tile.path.utf8_string().c_str(), 0));
        // The converted copy is made before reset() frees the source. A failed conversion leaves
        // null, which the next test catches.
        if (picture && FreeImage_GetBPP(picture.get()) != 32)
            picture.reset(FreeImage_ConvertTo32Bits(picture.get()));
        if (!picture || !FreeImage_HasPixels(picture.get())) {
            why = tile.path.utf8_string() + " cannot be read";
            return nullptr;
        }
        // Paste measures from the top left; 256 copies without blending.
        if (!FreeImage_Paste(map.get(), picture.get(), tile.column * tile_width, tile.row * tile_height, 256)) {
            why = tile.path.utf8_string() + " does not fit into the map";
            return nullptr;
        }
    }
    // Ownership passes to the caller here; on the error returns above, bitmap_ptr frees the
    // half-filled map.
    return map.release();
}

// Returns an empty string on success, otherwise the reason. The caller keeps ownership of map; a
// converted copy is freed here.
std::string save_dome_map(FIBITMAP *map, const std::string &file_name)
{
    if (!map)
        return "no picture";
    bitmap_ptr converted;
    if (FreeImage_GetBPP(map) != 32) {
        converted.reset(FreeImage_ConvertTo32Bits(map));
        if (!converted)
            return "the picture cannot be converted to 32 bits";
        map = converted.get();
    }
    // Every map is a 32-bit PNG, its alpha kept even where it is opaque:
    // rows from the top, RGBA.
    const int w = static_cast<int>(FreeImage_GetWidth(map)), h = static_cast<int>(FreeImage_GetHeight(map));
    std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        const BYTE *in = FreeImage_GetScanLine(map, h - 1 - y);
        unsigned char *out = &rgba[static_cast<size_t>(y) * w * 4];
        for (int x = 0; x < w; ++x, in += 4, out += 4) {
            out[0] = in[FI_RGBA_RED];
            out[1] = in[FI_RGBA_GREEN];
            out[2] = in[FI_RGBA_BLUE];
            out[3] = in[FI_RGBA_ALPHA];
        }
    }
    std::string bytes;
    // The PNG is encoded completely in memory before the folder or the file is touched, so a
    // failed encoding leaves an existing map alone. An empty buffer is the sign of failure.
    stbi_write_png_to_func(
        [](void *context, void *data, int size) {
            static_cast<std::string *>(context)->append(static_cast<const char *>(data), static_cast<size_t>(size));
        },
        &bytes, w, h, 4, rgba.data(), w * 4);
    if (bytes.empty())
        return "the picture cannot be written as PNG";
    const std::string made = kro_make_data_folder("domecalibration");
    if (!made.empty())
        return made;
    return kro_replace_file(kro_data_path("domecalibration/" + file_name), bytes);
}

int write_dome_maps(const wxString &folder, const kro_dome_layout &layout, int columns, int rows, int tile_width,
                    int tile_height)
{
    const struct {
        const char *prefix, *file;
    } maps[3] = {{"warpmap_", "warpmap.png"}, {"blending_", "blendmap.png"}, {"blackLevelAdjust_", "blackadjustmap.png"}};
    int written = 0;
    // The maps are independent: one that fails is reported and the next is still tried, so the
    // result lies between 0 and 3. A null map leaves the reason from assembling in why; otherwise
    // the result of saving replaces it.
    for (const auto &m : maps) {
        std::string why;
        bitmap_ptr map(assemble_dome_map(folder + "/" + m.prefix, layout, columns, rows, tile_width, tile_height, why));
        if (map)
            why = save_dome_map(map.get(), m.file);
        if (why.empty())
            ++written;
        else
            report_error(std::string("Dome calibration: ") + m.file + " not written: " + why);
    }
    return written;
}

// --- the pages

kro_keystone2domefolderpage::~kro_keystone2domefolderpage() = default;

bool kro_keystone2domefolderpage::TransferDataFromWindow()
{
    // The base class goes first and may refuse. False keeps the wizard on this page, so the layout
    // page is not reached with an unchecked export.
    if (!wxFolderPage::TransferDataFromWindow())
        return false;
    wxString message, caption;
    if (!check_dome_export(folder, projector_count, tile_width, tile_height, message, caption)) {
        current_asker().message_box(message, caption, wxOK);
        return false;
    }
    return true;
}

wxBEGIN_EVENT_TABLE(kro_keystone2domelayoutpage, wxWizardPageSimple)
    EVT_GRID_CELL_LEFT_CLICK(kro_keystone2domelayoutpage::OnCellClick)
    EVT_GRID_CELL_LEFT_DCLICK(kro_keystone2domelayoutpage::OnCellDoubleClick)
    EVT_SHOW(kro_keystone2domelayoutpage::OnShow)
    EVT_IDLE(kro_keystone2domelayoutpage::OnIdle)
wxEND_EVENT_TABLE()

kro_keystone2domelayoutpage::kro_keystone2domelayoutpage(wxWizard *parent) : wxWizardPageSimple(parent)
{
    auto *text = new wxStaticText(this, wxID_ANY,
                                  "Please enter the projector layout,\nContinue when this linear layout is correct.\n"
                                  "Else click first projector, then second, continue - \nDoubleclick to start over\n");
    layout_grid = new wxGrid(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS, "grid");
    layout_grid->SetRowLabelSize(0);
    layout_grid->SetColLabelSize(0);
    layout_grid->SetDefaultRowSize(30, true);
    layout_grid->SetDefaultColSize(40, true);
    layout_grid->SetDefaultCellAlignment(wxALIGN_CENTRE, wxALIGN_CENTRE);
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(text, 0, wxALL, 5);
    sizer->Add(layout_grid, 1, wxALL | wxEXPAND, 5);
    SetSizer(sizer);
    Layout();
}

kro_keystone2domelayoutpage::~kro_keystone2domelayoutpage() = default;

void kro_keystone2domelayoutpage::show_layout()
{
    const int n = layout.projector_count;
    // The grid has no table until the first showing, because the projector count is known only
    // after the folder page. CreateGrid is for that first time; later changes of the count go
    // through deleting and appending rows and columns.
    if (!layout_grid->GetTable()) {
        layout_grid->CreateGrid(n, n, wxGrid::wxGridSelectCells);
        layout_grid->EnableEditing(false);
    } else if (layout_grid->GetNumberRows() != n || layout_grid->GetNumberCols() != n) {
        // Another export with another count: a grid of its size.
        if (layout_grid->GetNumberRows() > 0)
            layout_grid->DeleteRows(0, layout_grid->GetNumberRows());
        if (layout_grid->GetNumberCols() > 0)
            layout_grid->DeleteCols(0, layout_grid->GetNumberCols());
        layout_grid->AppendRows(n);
        layout_grid->AppendCols(n);
    }
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            layout_grid->SetCellValue(r, c, layout.cell(r, c));
    layout_grid->ClearSelection();
    if (layout.selected)
        layout_grid->SelectBlock(layout.selection_top, layout.selection_left, layout.selection_bottom,
                                 layout.selection_right);
}

void kro_keystone2domelayoutpage::set_default_layout(const kro_keystone2domefolderpage &folder_page)
{
    layout.set_default_layout(folder_page.projector_count);
    show_layout();
}

void kro_keystone2domelayoutpage::OnShow(wxShowEvent &event)
{
    event.Skip();
    if (!event.IsShown())
        return;
    // The previous page, linked by Chain(), supplies the count. Each showing sets the default
    // layout again, also after going back and forward.
    if (auto *folder_page = dynamic_cast<kro_keystone2domefolderpage *>(GetPrev()))
        set_default_layout(*folder_page);
}

void kro_keystone2domelayoutpage::OnIdle(wxIdleEvent &event)
{
    event.Skip();
    // Where the toolkit sends no show event, the first idle time after the
    // page became visible lays it out.
    if (IsShown() && !shown) {
        // Remembering the state limits this to once per showing. Without it each idle event would
        // put the default back over the user's clicks.
        shown = true;
        if (auto *folder_page = dynamic_cast<kro_keystone2domefolderpage *>(GetPrev()))
            set_default_layout(*folder_page);
    } else if (!IsShown() && shown) {
        shown = false;
    }
}

void kro_keystone2domelayoutpage::OnCellClick(wxGridEvent &event)
{
    // The event is not skipped, so the grid does not go on to its own click handling and the
    // highlighted block stays the one show_layout() selects.
    layout.click(event.GetRow(), event.GetCol());
    show_layout();
}

void kro_keystone2domelayoutpage::OnCellDoubleClick(wxGridEvent &)
{
    layout.double_click();
    show_layout();
}

bool kro_keystone2domelayoutpage::TransferDataFromWindow()
{
    wxString message, caption;
    // Fills the page's columns and rows, which dome_wizard_run() reads after the wizard has ended.
    // False keeps the user here until the layout is a full rectangle.
    if (!layout.check(columns, rows, message, caption)) {
        current_asker().message_box(message, caption, wxOK);
        return false;
    }
    return true;
}

int dome_wizard_run()
{
    frames_suspended_scope suspended;
    auto *wizard = new wxWizard(nullptr, wxID_ANY, "Dome Calibration Wizard");
    auto *folder_page = new kro_keystone2domefolderpage(wizard, "Select a folder for dome calibration files\n");
    auto *layout_page = new kro_keystone2domelayoutpage(wizard);
    wxWizardPageSimple::Chain(folder_page, layout_page);
    wizard->GetPageAreaSizer()->Add(folder_page);
    wizard->GetPageAreaSizer()->Add(layout_page);
    // True only when the user finished the wizard; cancelling writes nothing. The pages are
    // children of the wizard, so their fields have to be read before Destroy().
    if (wizard->RunWizard(folder_page)) {
        wxBusyCursor busy;
        write_dome_maps(folder_page->folder, layout_page->layout, layout_page->columns, layout_page->rows,
                        folder_page->tile_width, folder_page->tile_height);
    }
    wizard->Destroy();
    // The result is 1 whether the wizard was finished, cancelled or failed to write some map;
    // failures are told through report_error() alone.
    return 1;
}
