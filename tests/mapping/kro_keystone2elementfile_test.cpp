// The stored form of a warp element and its editing: round trips, what a
// damaged or hostile record gives, lattice addresses and arrow-key moves.
#include <locale>
#include <memory>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "kro_widget_fixture.h"
#include "mapping/kro_keystone2element.h"
#include "mapping/kro_splinecontrol.h"

namespace {

// Saves warp elements to XML nodes in memory, loads them into other elements and compares the two,
// then exercises lattice addresses, keys and mouse events. saved() supplies the record; a test may
// damage it or build one by hand before calling load(), which corrects or refuses values and logs
// it. The selection sets, the shift source and the log are shared between objects, so the fixture
// resets the selection and the source around each test.
bool shift_down = false;
// Asked anew whenever the widgets want the shift state, so a test can switch shift_down between
// two events.
bool test_shift() { return shift_down; }

class KeystoneElementFile : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        singleton_ref<kro_config> cfg;
        // These values live in a singleton and could carry over from an earlier test.
        cfg->set_int("/stability/", "allerrcount", 0);
        cfg->set_int("/stability/", "lasterrcount", 0);
        cfg->set_string("/stability/", "lasterror", "noerror");
        shift_down = false;
        kro_pivot::set_shift_source(test_shift);
    }
    void TearDown() override
    {
        // The selection is static and holds pointers, so it must not survive into a test whose
        // elements are different ones.
        kro_pivot::selected_pivots.clear();
        kro_pivot::set_shift_source(nullptr);
        widget_test::TearDown();
    }
    static std::unique_ptr<kro_keystone2element> make(int n = 2, int type = 0)
    {
        return std::make_unique<kro_keystone2element>(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, n, 10, type, 0);
    }
    // The local parent deletes its children when it goes out of scope, so the caller gets a clone
    // and owns it. save() must have added a Keystone2Element child, since the lookup is not
    // checked for null.
    static std::unique_ptr<TiXmlElement> saved(kro_keystone2element &e)
    {
        TiXmlElement parent("p");
        e.save(&parent);
        return std::unique_ptr<TiXmlElement>(parent.FirstChildElement("Keystone2Element")->Clone()->ToElement());
    }
    // Without indent and line breaks the record is one string that can be compared directly.
    static std::string text_of(const TiXmlElement &node)
    {
        TiXmlPrinter printer;
        printer.SetIndent("");
        printer.SetLineBreak("");
        node.Accept(&printer);
        return printer.CStr();
    }
    static std::vector<wxString> tokens(std::initializer_list<const char *> list)
    {
        std::vector<wxString> out;
        for (const char *t : list)
            out.emplace_back(t);
        return out;
    }
};

}  // namespace

TEST_F(KeystoneElementFile, ALatticeComesBackAsItWasSaved)
{
    auto e = make(3);
    e->transX = 0.25f;
    e->iscale = 130;
    // The scale is worked into the points before saving. The loaded element therefore starts again
    // at 100 percent, with its points already enlarged.
    e->apply_scale();
    e->video_track_number = 2;
    e->name_button.set_text("Left wall");
    for (size_t k = 0; k < e->pivots.size(); ++k) {
        kro_keystone2pivot *p = e->pivots[k].get();
        // Each point gets its own values, so points stored or read in the wrong order would show
        // up.
        p->transY += 0.01f * k;
        p->set_uv(0.1 * k, 1 - 0.1 * k);
        p->set_color(0.1f * k, 0.5f, 1, 1);
    }
    auto node = saved(*e);
    int stored = 0;
    for (TiXmlElement *c = node->FirstChildElement("Keystone2Pivot"); c; c = c->NextSiblingElement("Keystone2Pivot"))
        ++stored;
    EXPECT_EQ(stored, 9);

    // Starts as 2 by 2 on purpose: load() has to rebuild the lattice to nine points before filling
    // it.
    auto back = make(2);
    back->load(node.get(), 0);
    ASSERT_EQ(back->pivots.size(), 9u);
    EXPECT_EQ(back->iscale, 100);
    EXPECT_EQ(back->frotation, 0);
    EXPECT_FLOAT_EQ(back->transX, 0.25f);
    EXPECT_EQ(back->video_track_number, 2);
    EXPECT_EQ(back->name_button.get_text(), "Left wall");
    for (size_t k = 0; k < 9; ++k) {
        kro_keystone2pivot *a = e->pivots[k].get(), *b = back->pivots[k].get();
        EXPECT_NEAR(b->transX, a->transX, 1e-5) << k;
        EXPECT_NEAR(b->transY, a->transY, 1e-5) << k;
        EXPECT_NEAR(b->u_coord, a->u_coord, 1e-5) << k;
        EXPECT_NEAR(b->v_coord, a->v_coord, 1e-5) << k;
        EXPECT_NEAR(b->color.r, a->color.r, 1e-5) << k;
    }
    // The last point, k = 8, was saved with u = 0.1 * 8 = 0.8.
    EXPECT_FLOAT_EQ(back->tex_u1, 0.8f) << "rectangles follow the loaded points";
}

TEST_F(KeystoneElementFile, TheDefaultRecordIsPinnedInAnyLocale)
{
    struct comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    auto e = make(2);
    const std::string plain = text_of(*saved(*e));
    // C++ streams take the global locale when they are constructed, so numbers written through one
    // would now get a decimal comma. The locale owns and frees the facet.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new comma));
    const std::string in_comma = text_of(*saved(*e));
    // Restored before any check runs, so a failure cannot leave the comma behind for other tests.
    std::locale::global(previous);
    EXPECT_EQ(plain, in_comma);
    // Compares only up to the first "<Pivot", which pins the element's own attributes, their order
    // and their defaults.
    EXPECT_EQ(plain.substr(0, plain.find("<Pivot")), "<Keystone2Element iprecision=\"10\" inumpivots=\"2\" frotation=\"0\" iscale=\"100\" "
              "fopacity=\"0.2\" bshowconstruction=\"0\" type=\"0\" element_name=\"Element\" helper_texture=\"\" "
              "helper_texture_size=\"\" video_track_number=\"0\" video_layer_number=\"0\" mesh_file=\"\" "
              "mesh_current_viewer=\"\" mesh_current_projector=\"\" mesh_fov=\"60\" projector_fov=\"60\" viewer_fov=\"60\">");
    EXPECT_NE(plain.find("<Keystone2Pivot u_coord=\"1\" v_coord=\"1\"><color r=\"1\" g=\"1\" b=\"1\" a=\"1\" />"
                         "<Pivot scale=\"1\" transX=\"0.5\" transY=\"0.5\" transZ=\"0\">"),
              std::string::npos)
        << plain;
}

TEST_F(KeystoneElementFile, AShortRecordIsReportedAndKeepsWhatWasRead)
{
    auto source = make(3);
    for (const kro_wptr<kro_keystone2pivot> &p : source->pivots)
        p->transX += 0.125f;
    auto node = saved(*source);
    TiXmlElement *last = nullptr;
    for (TiXmlElement *c = node->FirstChildElement("Keystone2Pivot"); c; c = c->NextSiblingElement("Keystone2Pivot"))
        last = c;
    // The loop leaves the ninth point in last; removing it makes the record one short of the 3 * 3
    // it announces.
    node->RemoveChild(last);

    capture_log log;
    auto e = make(2);
    e->load(node.get(), 0);
    EXPECT_TRUE(log.contains("cannot load keystone2 element"));
    ASSERT_EQ(e->pivots.size(), 9u);
    // Index 2 * 3 + 1 = 7 is the eighth point: 0.5 from the rebuilt grid plus the saved shift of
    // 0.125.
    EXPECT_FLOAT_EQ(e->pivot_at(2, 1)->transX, 0.625f) << "the eighth point is loaded";
    EXPECT_FLOAT_EQ(e->pivot_at(2, 2)->transX, 0.5f) << "the ninth keeps its rebuilt place";
}

TEST_F(KeystoneElementFile, MissingOrHostileAttributesTakeSafeValues)
{
    auto e = make(2, 5);
    TiXmlElement bare("Keystone2Element");
    bare.SetAttribute("bshowconstruction", 1);
    bare.SetAttribute("video_layer_number", 3);
    // Set beforehand to show that a missing track number resets the field to 0 instead of leaving
    // it alone.
    e->video_track_number = 4;
    e->load(&bare, 0);
    // A missing opacity reads as 0, not as the 0.2 a new element is saved with.
    EXPECT_EQ(e->fopacity, 0.0f);
    EXPECT_EQ(e->video_track_number, 0);
    EXPECT_EQ(e->video_layer_number, 3);
    EXPECT_EQ(e->type, 5) << "no type keeps the element's own";
    EXPECT_TRUE(e->bshowconstruction);

    TiXmlElement hostile("Keystone2Element");
    hostile.SetAttribute("inumpivots", 100);
    hostile.SetAttribute("iprecision", 100000);
    hostile.SetAttribute("frotation", "nan");
    hostile.SetAttribute("helper_texture", "../x");
    hostile.SetAttribute("helper_texture_size", "512");
    capture_log log;
    auto h = make(2);
    h->load(&hostile, 0);
    // Counts are clamped to their limits: 100 becomes 8, which makes 8 * 8 = 64 points, and a
    // precision of 100000 becomes 128.
    EXPECT_EQ(h->inumpivots, 8);
    EXPECT_EQ(h->pivots.size(), 64u);
    EXPECT_EQ(h->iprecision, 128);
    // "nan" is no usable angle and gives 0.
    EXPECT_EQ(h->frotation, 0);
    // A name that climbs out of its folder is dropped and logged, whereas the size string "512" is
    // kept as it is.
    EXPECT_TRUE(h->helper_texture.empty());
    EXPECT_EQ(h->helper_texture_size, "512");
    EXPECT_TRUE(log.contains("inumpivots"));
    EXPECT_TRUE(log.contains("iprecision"));
    EXPECT_TRUE(log.contains("../x"));
}

TEST_F(KeystoneElementFile, MeshSettingsAreWrittenBackUnchanged)
{
    TiXmlElement record("Keystone2Element");
    record.SetAttribute("mesh_file", "room.3ds");
    record.SetAttribute("mesh_current_viewer", "cam1");
    record.SetAttribute("mesh_current_projector", "proj2");
    record.SetAttribute("mesh_fov", "45.5");
    capture_log log;
    auto e = make(2);
    e->load(&record, 0);
    // The mesh is not loaded, only named in the log. Its settings are still carried through, so
    // saving the element again does not lose them.
    EXPECT_TRUE(log.contains("room.3ds"));
    EXPECT_FALSE(e->mesh_loaded);
    auto node = saved(*e);
    EXPECT_STREQ(node->Attribute("mesh_file"), "room.3ds");
    EXPECT_STREQ(node->Attribute("mesh_current_viewer"), "cam1");
    EXPECT_STREQ(node->Attribute("mesh_current_projector"), "proj2");
    EXPECT_STREQ(node->Attribute("mesh_fov"), "45.5");
}

TEST_F(KeystoneElementFile, AddressesReachOnlyPointsInsideTheLattice)
{
    auto e = make(3);
    // Addresses count from 1: column 3, row 3 is index 2 * 3 + 2 = 8. The word after the row
    // number does not affect the result.
    EXPECT_EQ(e->find_pivot(tokens({"pivot", "col", "3", "row", "3", "xposition"})).get_or_null(),
              e->pivots[8].get_or_null());
    EXPECT_EQ(e->find_pivot(tokens({"pivot", "col", "2", "row", "1"})).get_or_null(), e->pivots[3].get_or_null());
    // In turn: a column past the lattice, a column of 0, row before column, a column that is no
    // number, and a row without its number.
    for (auto bad : {tokens({"pivot", "col", "4", "row", "1"}), tokens({"pivot", "col", "0", "row", "1"}),
                     tokens({"pivot", "row", "1", "col", "1"}), tokens({"pivot", "col", "x", "row", "1"}),
                     tokens({"pivot", "col", "1", "row"})})
        EXPECT_TRUE(e->find_pivot(bad).is_null());
}

TEST_F(KeystoneElementFile, ArrowKeysMoveTheSelectionAlongTheLattice)
{
    auto e = make(3);
    e->pivot_at(1, 1)->select_element();
    e->select_neighbour_pivots(316);  // right
    EXPECT_TRUE(e->pivot_at(2, 1)->is_selected());
    EXPECT_FALSE(e->pivot_at(1, 1)->is_selected());
    // Right adds a whole column of 3 to the index, so 7 would become 10, beyond the nine points;
    // the selection stays put.
    e->select_neighbour_pivots(316);  // already on the last column
    EXPECT_EQ(kro_keystone2pivot::selected, (std::set<kro_keystone2pivot *>{e->pivot_at(2, 1)}));
    e->select_neighbour_pivots(315);  // up
    EXPECT_TRUE(e->pivot_at(2, 2)->is_selected());
    // Up adds 1 to the index, and from 8 there is no next point.
    e->select_neighbour_pivots(315);  // the last point of the lattice
    EXPECT_TRUE(e->pivot_at(2, 2)->is_selected());
    e->select_neighbour_pivots(314);  // left
    EXPECT_TRUE(e->pivot_at(1, 2)->is_selected());
    e->select_neighbour_pivots(317);  // down
    EXPECT_TRUE(e->pivot_at(1, 1)->is_selected());
}

TEST_F(KeystoneElementFile, PressSelectsAndDoubleClickTogglesTheConstruction)
{
    auto a = make(2);
    auto b = make(2);
    a->pivot_at(0, 0)->select_element();
    t_widget_mouse_event press = event_of(mouse_press);
    a->on_mouse(press);
    // A press without shift replaces the selection, so a drops out and b alone remains.
    b->on_mouse(press);
    EXPECT_EQ(kro_keystone2element::selected, (std::set<kro_keystone2element *>{b.get()}));
    shift_down = true;
    // With shift held the press adds a to the selection and keeps b.
    a->on_mouse(press);
    EXPECT_EQ(kro_keystone2element::selected.size(), 2u);
    shift_down = false;
    t_widget_mouse_event twice = event_of(mouse_double_click);
    a->on_mouse(twice);
    EXPECT_TRUE(a->bshowconstruction);
    // Besides turning the construction on, the double click leaves no point selected, not even the
    // one chosen at the start.
    EXPECT_TRUE(kro_keystone2pivot::selected.empty());
    a->on_mouse(twice);
    EXPECT_FALSE(a->bshowconstruction);
}

TEST_F(KeystoneElementFile, OnlySoftEdgesReadTheirCurve)
{
    auto edge = make(2, 5);
    ASSERT_FALSE(edge->curve.is_null());
    // The middle one of three points; its default height is 0.5, so 0.8 is recognisable after
    // loading.
    edge->curve->points[1]->transY = 0.8f;
    auto node = saved(*edge);
    ASSERT_NE(node->FirstChildElement("SplineCurve"), nullptr);

    auto back = make(2, 5);
    back->load(node.get(), 0);
    ASSERT_EQ(back->curve->points.size(), 3u);
    EXPECT_FLOAT_EQ(back->curve->points[1]->transY, 0.8f);
    EXPECT_EQ(back->curve->get_command_code(), kro_keystone2element::code_curve);

    // The SplineCurve child stays in the record, so only the type decides whether it is read.
    node->SetAttribute("type", 0);
    auto plain = make(2, 0);
    plain->load(node.get(), 0);
    EXPECT_TRUE(plain->curve.is_null()) << "a curve under a plain element is ignored";

    TiXmlElement bare("Keystone2Element");
    // Without a type in the record the element remains a soft edge of type 6, and without a curve
    // record it keeps the one it was built with.
    auto kept = make(2, 6);
    kept->load(&bare, 0);
    EXPECT_FLOAT_EQ(kept->curve->points[1]->transY, 0.5f) << "the default curve stays";
}

TEST(SplineCurve, ACurveRunsThroughItsEndsAndComesBackFromItsRecord)
{
    // No fixture here, so the registry is made by hand. The inner block destroys both curves
    // before the registry is deleted.
    widget_registry = new kro_widgetregistry();
    {
        kro_splinecontrol c({wxRealPoint(0, 0.25), wxRealPoint(0.5, 1), wxRealPoint(1, 0.5)});
        EXPECT_DOUBLE_EQ(c.value_at(0), 0.25);
        EXPECT_DOUBLE_EQ(c.value_at(0.5), 1.0);
        EXPECT_DOUBLE_EQ(c.value_at(1), 0.5);
        EXPECT_DOUBLE_EQ(c.value_at(-3), 0.25) << "outside keeps the end value";
        EXPECT_GT(c.value_at(0.25), 0.25);
        TiXmlElement owner("owner");
        c.save_xml(&owner);
        kro_splinecontrol d;
        d.load_xml(&owner, 0);
        ASSERT_EQ(d.points.size(), 3u);
        // Compares between the points too, so the loaded curve must match in shape and not only at
        // its ends.
        EXPECT_DOUBLE_EQ(d.value_at(0.25), c.value_at(0.25));
        TiXmlElement none("owner");
        // An owner without a curve record must leave the three points loaded before untouched.
        d.load_xml(&none, 0);
        EXPECT_EQ(d.points.size(), 3u) << "no record changes nothing";
    }
    delete widget_registry;
    widget_registry = nullptr;
}

TEST_F(KeystoneElementFile, AnElementIsDraggedOnlyWhileItsConstructionIsShown)
{
    auto e = make(2);
    // 100 pixels per unit as last painted.
    e->bbox = {0, 0, 1, 1};
    e->window_rect = {0, 0, 100, 100};
    auto drag_by_20_pixels = [&] {
        // The drag is measured from the pressed position, so the press has to come first. It also
        // starts the second call afresh, without the first call's 20 pixels.
        t_widget_mouse_event press = event_of(mouse_press);
        press.x = press.y = 100;
        e->on_mouse(press);
        t_widget_mouse_event drag = event_of(mouse_drag);
        drag.x = 120;
        drag.y = 100;
        e->on_mouse(drag);
    };
    drag_by_20_pixels();
    EXPECT_EQ(e->transX, 0.0f);
    e->bshowconstruction = true;
    drag_by_20_pixels();
    // 20 pixels at 100 pixels per unit move the element by 0.2.
    EXPECT_NEAR(e->transX, 0.2f, 1e-5);
}
