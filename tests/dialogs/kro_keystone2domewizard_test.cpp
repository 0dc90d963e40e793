// The dome calibration wizard without its windows: counting an export, the
// layout rules of the grid, and the maps assembled from tiles written here.
#include <cstdlib>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <wx/filename.h>

#include "core/kro_datapath.h"
#include "core/kro_error.h"
#include "dialogs/kro_keystone2domewizard.h"
#include "kro_test_support.h"
// After every wx header.
#include <FreeImage.h>

namespace {

// GoogleTest builds a new fixture object for every test, so the export folder, the data folder and
// the captured errors are not shared between tests.
class DomeWizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The previous sink is kept because TearDown has to hand it back.
        before = kro_set_log_sink(&errors);
    }
    void TearDown() override
    {
        // This runs before the members are destroyed. Otherwise the log would go on pointing at
        // errors after its lifetime has ended.
        kro_set_log_sink(before);
    }
    // A tile of one colour; grey encodes the projector index in red.
    void tile(const std::string &name, int w, int h, int bpp, unsigned char red, const char *ext = ".png") const
    {
        FIBITMAP *b = FreeImage_Allocate(w, h, bpp);
        for (int y = 0; y < h; ++y) {
            BYTE *row = FreeImage_GetScanLine(b, y);
            for (int x = 0; x < w; ++x) {
                // The step is the pixel's size in bytes, 4 at 32 bits and 3 at 24. Rows are
                // fetched one by one through GetScanLine because FreeImage pads each to a multiple
                // of four bytes.
                BYTE *p = row + x * (bpp / 8);
                p[FI_RGBA_RED] = red;
                p[FI_RGBA_GREEN] = 7;
                p[FI_RGBA_BLUE] = 9;
                // A 24-bit pixel has no fourth byte: writing one would hit the next pixel, or run
                // past the last pixel of the row.
                if (bpp == 32)
                    p[FI_RGBA_ALPHA] = 200;
            }
        }
        const std::string path = export_dir.file(name + ext);
        ASSERT_TRUE(FreeImage_Save(std::string(ext) == ".png" ? FIF_PNG : FIF_BMP, b, path.c_str(), 0));
        FreeImage_Unload(b);
    }
    // Three tiles for each of n projectors, 8 x 4 pixels, red 10 x (i + 1).
    void export_of(int n) const
    {
        for (int i = 0; i < n; ++i) {
            // Index 0 gives 10 and index 3 gives 40, so a colour read from a map names the tile it
            // came from. The value fits a byte up to 25 projectors (250).
            const unsigned char red = static_cast<unsigned char>(10 * (i + 1));
            tile("warpmap_" + std::to_string(i), 8, 4, 32, red);
            // The blending tiles are 24-bit on purpose, unlike the other two kinds, so that
            // writing the maps has to convert them.
            tile("blending_" + std::to_string(i), 8, 4, 24, red);
            tile("blackLevelAdjust_" + std::to_string(i), 8, 4, 32, red);
        }
    }
    static kro_dome_layout clicked(int n, std::initializer_list<std::pair<int, int>> cells)
    {
        kro_dome_layout layout;
        // The default layout fills the grid, and a click on a full grid starts over. The first
        // cell clicked is therefore numbered 01 and nothing of the default row remains.
        layout.set_default_layout(n);
        for (auto [r, c] : cells)
            layout.click(r, c);
        return layout;
    }
    // Red of the map's pixel at (x, y) from the top left.
    static int red_at(const std::string &path, int x, int y, int *width = nullptr, int *height = nullptr)
    {
        // A map that is missing or cannot be read gives -1, which no red value can equal, so the
        // comparison in the test fails instead of crashing.
        FIBITMAP *loaded = FreeImage_Load(FIF_PNG, path.c_str(), 0);
        if (!loaded)
            return -1;
        // After the conversion each pixel takes four bytes, whatever the stored depth, which the
        // offset x * 4 below relies on. It also hides that depth from the caller.
        FIBITMAP *b = FreeImage_ConvertTo32Bits(loaded);
        FreeImage_Unload(loaded);
        const int h = static_cast<int>(FreeImage_GetHeight(b));
        if (width)
            *width = static_cast<int>(FreeImage_GetWidth(b));
        if (height)
            *height = h;
        const int red = FreeImage_GetScanLine(b, h - 1 - y)[x * 4 + FI_RGBA_RED];
        FreeImage_Unload(b);
        return red;
    }
    static std::string map_path(const char *name) { return kro_data_path(std::string("domecalibration/") + name); }

    // The order of these members matters: user_data reads the path of data while it is
    // constructed, and is destroyed before that folder is.
    kro_test::temp_dir data, export_dir;
    kro_test::env_scope user_data{"XDG_DATA_HOME", data.path()};
    kro_test::error_capture errors;
    kro_log_sink *before = nullptr;
};

}  // namespace

TEST_F(DomeWizard, TheCountStopsAtTheFirstMissingPngWarpTile)
{
    tile("warpmap_0", 8, 4, 32, 1);
    tile("warpmap_1", 8, 4, 32, 1);
    // Tile 2 is missing, so tile 3 must not be counted and the result is 2, not 3 or 4.
    tile("warpmap_3", 8, 4, 32, 1);
    int n = 0, w = 0, h = 0;
    wxString message, caption;
    EXPECT_TRUE(check_dome_export(export_dir.path(), n, w, h, message, caption));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 4);
}

TEST_F(DomeWizard, WithoutAPngTileZeroThereAreNoWarpmaps)
{
    // The first pass has a PNG tile but with number 1, the second has number 0 but as BMP. Neither
    // starts a count.
    for (bool bmp : {false, true}) {
        kro_test::temp_dir folder;
        const std::string path = bmp ? folder.file("warpmap_0.bmp") : folder.file("warpmap_1.png");
        FIBITMAP *b = FreeImage_Allocate(4, 4, 32);
        ASSERT_TRUE(FreeImage_Save(bmp ? FIF_BMP : FIF_PNG, b, path.c_str(), 0));
        FreeImage_Unload(b);
        int n = 5, w = 0, h = 0;
        wxString message, caption;
        EXPECT_FALSE(check_dome_export(folder.path(), n, w, h, message, caption));
        EXPECT_EQ(message, "No warpmaps found");
        EXPECT_EQ(caption, "Export erroneous");
    }
    // A tile 0 that exists but cannot be decoded gets a message of its own, different from the one
    // for an absent tile.
    kro_test::write_file(export_dir.file("warpmap_0.png"), "not a picture");
    int n = 0, w = 0, h = 0;
    wxString message, caption;
    EXPECT_FALSE(check_dome_export(export_dir.path(), n, w, h, message, caption));
    EXPECT_EQ(message, "Cannot open warpmap");
}

TEST_F(DomeWizard, TheDefaultLayoutIsOneRow)
{
    export_of(4);
    kro_dome_layout layout;
    layout.set_default_layout(4);
    // Cells are addressed from zero but numbered from one with two digits, so column 3 holds "04".
    EXPECT_EQ(layout.cell(0, 3), "04");
    EXPECT_TRUE(layout.selected);
    int columns = 0, rows = 0;
    wxString message, caption;
    ASSERT_TRUE(layout.check(columns, rows, message, caption)) << message;
    EXPECT_EQ(columns, 4);
    EXPECT_EQ(rows, 1);
    // The result is the number of maps written: warp, blend and black level.
    EXPECT_EQ(write_dome_maps(export_dir.path(), layout, columns, rows, 8, 4), 3);
    int w = 0, h = 0;
    // Four tiles of 8 pixels make a map 32 wide. Its last column, 31, lies in the tile of index 3,
    // whose red is 40.
    EXPECT_EQ(red_at(map_path("warpmap.png"), 31, 0, &w, &h), 40);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 4);
    struct stat st {};
    ASSERT_EQ(stat(kro_data_path("domecalibration").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(DomeWizard, ClickedCellsMakeATwoByTwoLayout)
{
    export_of(4);
    // Numbers follow the order of the clicks, so the third click, on row 1 and column 0, gives
    // "03".
    kro_dome_layout layout = clicked(4, {{0, 0}, {0, 1}, {1, 0}, {1, 1}});
    EXPECT_EQ(layout.cell(1, 0), "03");
    EXPECT_TRUE(layout.selected);
    // The selection holds the zero-based index of its last row and column, while check() reports
    // counts: 1 here stands against 2 below.
    EXPECT_EQ(layout.selection_bottom, 1);
    EXPECT_EQ(layout.selection_right, 1);
    int columns = 0, rows = 0;
    wxString message, caption;
    ASSERT_TRUE(layout.check(columns, rows, message, caption)) << message;
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(rows, 2);
    ASSERT_EQ(write_dome_maps(export_dir.path(), layout, columns, rows, 8, 4), 3);
    // Projector 3 (index 2, red 30) in the lower-left quarter of every map;
    // the blending tiles were 24-bit and are converted.
    for (const char *map : {"warpmap.png", "blendmap.png", "blackadjustmap.png"}) {
        // The depth is read from the stored file itself, since red_at converts to 32 bits and
        // would not show a 24-bit map.
        FIBITMAP *stored = FreeImage_Load(FIF_PNG, map_path(map).c_str(), 0);
        ASSERT_NE(stored, nullptr) << map;
        EXPECT_EQ(FreeImage_GetBPP(stored), 32u) << map << " is written with its alpha";
        FreeImage_Unload(stored);
        // The lower-left tile covers x 0 to 7 and y 4 to 7, so these two points are opposite
        // corners of it. The third point, (8, 0), is the first pixel of the upper-right tile,
        // index 1 with red 20.
        EXPECT_EQ(red_at(map_path(map), 0, 4), 30) << map;
        EXPECT_EQ(red_at(map_path(map), 7, 7), 30) << map;
        EXPECT_EQ(red_at(map_path(map), 8, 0), 20) << map;
    }
}

TEST_F(DomeWizard, ClickingANumberedCellOrAFullGridStartsOver)
{
    kro_dome_layout layout = clicked(3, {{1, 1}});
    EXPECT_EQ(layout.cell(1, 1), "01");
    EXPECT_TRUE(layout.cell(0, 0).empty());
    layout.click(2, 2);
    // Cell (1, 1) already holds a number, so this click clears the grid and places 01 there again.
    // The 02 at (2, 2) goes with it.
    layout.click(1, 1);
    EXPECT_EQ(layout.cell(1, 1), "01");
    EXPECT_TRUE(layout.cell(2, 2).empty());
    layout.double_click();
    EXPECT_EQ(layout.placed_count, 0);
}

TEST_F(DomeWizard, LayoutsWithGapsOrMissingCellsAreRefused)
{
    // The first case leaves (0, 2) open in a block four wide, the second leaves (1, 1) open in a
    // block of two by two. The third places two of four projectors without a gap, and the last
    // places both of its two but none in the top left field.
    const struct {
        kro_dome_layout layout;
        const char *message, *caption;
    } cases[] = {
        {clicked(4, {{0, 0}, {0, 1}, {0, 3}, {1, 0}}), "Projector layout has gaps", "Projector layout gaps"},
        {clicked(3, {{0, 0}, {0, 1}, {1, 0}}), "Projector layout has gaps", "Projector layout gaps"},
        {clicked(4, {{0, 0}, {0, 1}}), "Projector count must be: 4", "Projectors missing"},
        {clicked(2, {{1, 1}, {0, 1}}), "Projector count must start at top left field ", "Projectors missarangement"},
    };
    for (const auto &c : cases) {
        int columns = 0, rows = 0;
        wxString message, caption;
        EXPECT_FALSE(c.layout.check(columns, rows, message, caption)) << c.message;
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(caption, c.caption);
    }
}

TEST_F(DomeWizard, ANewCountMakesANewGrid)
{
    kro_dome_layout layout = clicked(4, {{1, 1}});
    layout.set_default_layout(2);
    // The grid has as many rows and columns as there are projectors, so two make 4 cells and the
    // click made in the four by four grid is gone.
    ASSERT_EQ(layout.cells.size(), 4u);
    EXPECT_EQ(layout.cell(0, 1), "02");
    EXPECT_TRUE(layout.cell(1, 1).empty());
}

TEST_F(DomeWizard, AMissingBlendingTileKeepsTheOldBlendMap)
{
    export_of(2);
    // One absent tile is enough to give up the whole blend map, while the other two maps are still
    // written, hence the count of 2 below.
    std::remove(export_dir.file("blending_1.png").c_str());
    // The folder has to exist before the old map can be put into it, as nothing has written maps
    // yet.
    ASSERT_EQ(kro_make_data_folder("domecalibration"), "");
    kro_test::write_file(map_path("blendmap.png"), "the old map");
    kro_dome_layout layout;
    layout.set_default_layout(2);
    EXPECT_EQ(write_dome_maps(export_dir.path(), layout, 2, 1, 8, 4), 2);
    EXPECT_EQ(kro_test::read_file(map_path("blendmap.png")), "the old map");
    EXPECT_EQ(red_at(map_path("warpmap.png"), 8, 0), 20);
    EXPECT_EQ(red_at(map_path("blackadjustmap.png"), 0, 0), 10);
    ASSERT_EQ(errors.errors.size(), 1u);
    EXPECT_NE(errors.errors[0].find("blendmap.png not written"), std::string::npos) << errors.errors[0];
}

TEST_F(DomeWizard, TilesOfTheWrongSizeOrDepthAndOversizedMapsAreRefused)
{
    kro_dome_layout layout;
    layout.set_default_layout(2);
    tile("warpmap_0", 8, 4, 32, 1);
    // One row more than tile 0 has, with the depth still right, so only the size can be the reason
    // for the refusal.
    tile("warpmap_1", 8, 5, 32, 1);
    tile("blending_0", 8, 4, 32, 1);
    tile("blending_1", 8, 4, 32, 1, ".bmp");  // the ".bmp" form is taken when no ".png" exists
    tile("blackLevelAdjust_0", 8, 4, 24, 1);
    std::string why;
    EXPECT_EQ(assemble_dome_map(export_dir.path() + "/warpmap_", layout, 2, 1, 8, 4, why), nullptr);
    EXPECT_NE(why.find("not the size of warpmap_0.png"), std::string::npos) << why;
    FIBITMAP *blend = assemble_dome_map(export_dir.path() + "/blending_", layout, 2, 1, 8, 4, why);
    EXPECT_NE(blend, nullptr) << why;
    FreeImage_Unload(blend);
    // This replaces the tile of 5 rows by one of the right size, leaving the depth as the only
    // fault. Warp tiles are not converted from 24 bits as blending tiles are.
    tile("warpmap_1", 8, 4, 24, 1);
    EXPECT_EQ(assemble_dome_map(export_dir.path() + "/warpmap_", layout, 2, 1, 8, 4, why), nullptr);
    EXPECT_NE(why.find("needs 32"), std::string::npos) << why;
    // Each tile is below the limit by itself, but two side by side make 18000 pixels, above 16384.
    tile("warpmap_0", 9000, 1, 32, 1);
    tile("warpmap_1", 9000, 1, 32, 1);
    EXPECT_EQ(assemble_dome_map(export_dir.path() + "/warpmap_", layout, 2, 1, 9000, 1, why), nullptr);
    EXPECT_NE(why.find("more than 16384 a side"), std::string::npos) << why;
}
