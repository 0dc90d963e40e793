// Faces of the programming map: the description reader, its refusals, and
// the three faces the program ships.
#include "io/kro_programmablemapface.h"

#include <string>

#include "core/kro_config.h"
#include "io/kro_iodmx.h"
#include "io/kro_iokeyboard.h"
#include "io/kro_iomidi.h"
#include "io/kro_mapfacet.h"
#include "kro_io_fixture.h"
#include "kro_test_support.h"

#include <FreeImage.h>

namespace {

using MapFace = io_test;

// Both texts go in unescaped, so a test can pass any attributes or elements it likes, including an
// iotype the reader refuses.
std::string description_of(const std::string &iotype, const std::string &faces)
{
    return "<?xml version=\"1.0\" ?>\n<map iotype=\"" + iotype + "\">" + faces + "</map>\n";
}

}  // namespace

TEST_F(MapFace, TheReaderTakesKindsAndTooltipsFromEachFaceElement)
{
    const std::string default_tooltip = "Drag patch/slider/button here to connect";
    // Without a claviature the box decides the kind on a midi map: 10 by 120 is a fader, 20 by 20
    // a knob, 10 by 100 a button. The claviature values black and white override that on midi, but
    // grey does not, and on a keyboard map white has no effect. The last three rows lack a keyB or
    // have no width or no height.
    const struct {
        const char *iotype, *face;
        int kind;  // -1: skipped
        const char *tooltip;
    } cases[] = {
        {"midi", "x1='0' y1='0' x2='10' y2='120' keyA='0' keyB='1'", facet_fader, ""},
        {"midi", "x1='0' y1='0' x2='20' y2='20' keyA='0' keyB='1' comment='knob 1'", facet_knob, "knob 1"},
        {"midi", "x1='0' y1='0' x2='10' y2='100' keyA='0' keyB='1' comment=''", facet_button, ""},
        {"midi", "x1='0' y1='0' x2='10' y2='120' keyA='0' keyB='1' claviature='black'", facet_black_key, ""},
        {"midi", "x1='0' y1='0' x2='30' y2='90' keyA='0' keyB='1' claviature='white'", facet_white_key, ""},
        {"midi", "x1='0' y1='0' x2='30' y2='90' keyA='0' keyB='1' claviature='grey'", facet_button, ""},
        {"keyboard", "x1='0' y1='0' x2='30' y2='90' keyA='0' keyB='1' claviature='white'", facet_button, ""},
        {"dmx", "x1='0' y1='0' x2='20' y2='20' keyA='0' keyB='1'", facet_channel, ""},
        {"midi", "x1='0' y1='0' x2='10' y2='120' keyA='0'", -1, ""},
        {"midi", "x1='5' y1='0' x2='5' y2='120' keyA='0' keyB='1'", -1, ""},
        {"midi", "x1='0' y1='7' x2='10' y2='7' keyA='0' keyB='1'", -1, ""},
    };
    kro_test::temp_dir dir;
    for (const auto &c : cases) {
        const std::string path = dir.file("face.xml");
        kro_test::write_file(path, description_of(c.iotype, std::string("<face ") + c.face + "/>"));
        const t_face_description d = kro_programmablemapface::read_description(path);
        // A skipped face is not a problem: the rows with kind -1 must also leave this text empty.
        EXPECT_TRUE(d.problem.empty()) << c.face << ": " << d.problem;
        if (c.kind < 0) {
            EXPECT_TRUE(d.facets.empty()) << c.face;
            continue;
        }
        ASSERT_EQ(d.facets.size(), 1u) << c.face;
        EXPECT_EQ(d.facets[0].kind, c.kind) << c.face;
        // An empty tooltip in the table means the default text is expected. That covers a face
        // with no comment attribute as well as one whose comment is empty.
        EXPECT_EQ(d.facets[0].tooltip.utf8_string(), *c.tooltip ? c.tooltip : default_tooltip) << c.face;
    }
}

TEST_F(MapFace, ABoxGivenRightToLeftIsTheSameRectangle)
{
    kro_test::temp_dir dir;
    kro_test::write_file(dir.file("face.xml"),
                         description_of("midi", "<face x1='40' y1='90' x2='10' y2='30' keyA='0' keyB='1'/>"));
    const t_face_description d = kro_programmablemapface::read_description(dir.file("face.xml"));
    ASSERT_EQ(d.facets.size(), 1u);
    // The corners are sorted on each axis separately: x 40 and 10 become 10 and 40, y 90 and 30
    // become 30 and 90. Code that uses a facet can rely on x1 < x2 and y1 < y2.
    EXPECT_EQ(d.facets[0].x1, 10);
    EXPECT_EQ(d.facets[0].x2, 40);
    EXPECT_EQ(d.facets[0].y1, 30);
    EXPECT_EQ(d.facets[0].y2, 90);
}

TEST_F(MapFace, BadDescriptionsAreReportedByNameAndGiveNoFacets)
{
    kro_test::temp_dir dir;
    const std::string one_face = "<face x1='0' y1='0' x2='10' y2='20' keyA='0' keyB='1'/>";
    // 40000 opening tags come to 240000 bytes, far below the big case, so this description is
    // refused for its endless, unclosed nesting and not for its length.
    std::string deep;
    for (int i = 0; i < 40000; ++i)
        deep += "<face>";
    // 5u << 20 is 5242880 spaces. Blanks between elements are legal XML, so the size is the one
    // thing left to refuse in that file.
    std::string big(5u << 20, ' ');
    const struct {
        const char *file;
        std::string text;
        const char *problem;
    } cases[] = {
        {"upper.xml", description_of("MIDI", one_face), "please specify type of map "},
        {"none.xml", "<map>" + one_face + "</map>", "please specify type of map "},
        {"deep.xml", "<map iotype='midi'>" + deep, "no keymap file "},
        {"big.xml", description_of("midi", one_face + big), "no keymap file "},
        {"broken.xml", "<map iotype='midi'><face", "no keymap file "},
    };
    for (const auto &c : cases) {
        const std::string path = dir.file(c.file);
        kro_test::write_file(path, c.text);
        const t_face_description d = kro_programmablemapface::read_description(path);
        EXPECT_TRUE(d.facets.empty()) << c.file;
        // rfind with position 0 tests for a prefix: the problem has to begin with the text and the
        // path, and may go on with details of the error.
        EXPECT_EQ(d.problem.rfind(std::string(c.problem) + path, 0), 0u) << c.file << ": " << d.problem;
    }
    const t_face_description missing = kro_programmablemapface::read_description(dir.file("missing.xml"));
    EXPECT_EQ(missing.problem.rfind("no keymap file " + dir.file("missing.xml"), 0), 0u) << missing.problem;
}

TEST_F(MapFace, AFaceKeepsAtMost4096FacetsAndSaysSoOnce)
{
    kro_test::temp_dir dir;
    std::string faces;
    // keyB counts upwards, so the last facet kept tells which ones were dropped: 4095 means the
    // first 4096 stayed, in the order of the file.
    for (int i = 0; i < 5000; ++i)
        faces += "<face x1='0' y1='0' x2='10' y2='20' keyA='0' keyB='" + std::to_string(i) + "'/>";
    kro_test::write_file(dir.file("many.xml"), description_of("dmx", faces));
    const t_face_description d = kro_programmablemapface::read_description(dir.file("many.xml"));
    EXPECT_EQ(d.facets.size(), kro_programmablemapface::max_facets);
    EXPECT_EQ(d.facets.back().keyB, 4095);
    // Compared as a whole, so a message repeated for each of the 904 skipped faces would fail
    // here.
    EXPECT_EQ(d.problem, dir.file("many.xml") + ": more than 4096 facets, the rest are skipped");
}

TEST_F(MapFace, AFaceWithoutItsPictureIsReportedAndHasNoFacets)
{
    kro_test::temp_dir dir;
    kro_test::write_file(dir.file("midimap.xml"),
                         description_of("midi", "<face x1='0' y1='0' x2='10' y2='20' keyA='0' keyB='1'/>"));
    // The log is captured before the face is built, because the constructor is what loads the
    // picture and reports it missing. The description itself is valid here; just the PNG is
    // absent.
    capture_log log;
    kro_programmablemapface face("midimap", dir.path());
    EXPECT_TRUE(face.facets.empty());
    EXPECT_EQ(face.texture, 0u);
    EXPECT_TRUE(log.contains("cannot load skin texture " + dir.file("midimap.png"))) << log.lines.size();
}

TEST_F(MapFace, TheShippedFacesLieOnTheirPicturesWithPairsTheirDevicesRead)
{
    // Nothing is opened on these devices; they are here for event_to_text and text_to_event.
    kro_iokeyboard keyboard;
    kro_iomidi midi(nullptr);
    kro_iodmx dmx;
    const struct {
        const char *name;
        int iotype;
        kro_iobase *device;
        size_t facets;
    } faces[] = {{"keyboardmap", facet_iotype_keyboard, &keyboard, 45},
                 {"midimap", facet_iotype_midi, &midi, 48},
                 {"dmxmap", facet_iotype_dmx, &dmx, 64}};
    for (const auto &f : faces) {
        const std::string base = resource_path(std::string("./skin/") + f.name);
        // FIF_LOAD_NOPIXELS reads the header without decoding the image, which is enough for width
        // and height. The bitmap still belongs to the caller and has to be unloaded.
        FIBITMAP *header = FreeImage_Load(FIF_PNG, (base + ".png").c_str(), FIF_LOAD_NOPIXELS);
        ASSERT_TRUE(header) << base;
        const int w = int(FreeImage_GetWidth(header)), h = int(FreeImage_GetHeight(header));
        FreeImage_Unload(header);
        const t_face_description d = kro_programmablemapface::read_description(base + ".xml");
        EXPECT_TRUE(d.problem.empty()) << d.problem;
        EXPECT_EQ(d.iotype, f.iotype);
        EXPECT_EQ(d.facets.size(), f.facets) << f.name;
        for (const t_facet_spec &s : d.facets) {
            const std::string at = std::string(f.name) + " " + std::to_string(s.keyA) + "/" + std::to_string(s.keyB);
            // A box may touch the edge, since x2 equal to the width is allowed. The reader has
            // already sorted the corners, so two comparisons per axis are enough.
            EXPECT_TRUE(s.x1 >= 0 && s.x2 <= w && s.y1 >= 0 && s.y2 <= h) << at;
            // Start values that make it visible when text_to_event leaves a number unwritten: the
            // comparison with the pair of the facet then fails.
            int a = -33, b = -33;
            f.device->text_to_event(f.device->event_to_text(s.keyA, s.keyB), a, b);
            EXPECT_EQ(a, s.keyA) << at;
            EXPECT_EQ(b, s.keyB) << at;
            int kind = f.iotype == facet_iotype_keyboard ? facet_button : facet_channel;
            if (f.iotype == facet_iotype_midi) {
                // The position within the octave, counted from key 48: key 49 gives 1 and is
                // black, 52 gives 4 and is white, 54 gives 6 and is black. The value is used for
                // pairs from 40 up, after the ranges for faders (0 to 7), knobs (8 to 23) and
                // buttons (24 to 39) have been ruled out.
                const int step = (s.keyB - 48) % 12;
                kind = s.keyB < 8     ? facet_fader
                       : s.keyB < 24  ? facet_knob
                       : s.keyB < 40  ? facet_button
                       : (step == 1 || step == 3 || step == 6 || step == 8 || step == 10) ? facet_black_key
                                                                                             : facet_white_key;
            }
            EXPECT_EQ(s.kind, kind) << at;
        }
    }
}
