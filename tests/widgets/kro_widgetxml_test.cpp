// The base's "InnerWidget" element, the saved-id table and the routes that a
// file rebuilds.
#include <cmath>
#include <limits>
#include <locale>
#include <memory>
#include <string>

#include <tinyxml.h>

#include "widgets/kro_route.h"
#include "kro_widget_fixture.h"

namespace {

// Round trips through TinyXML documents held in memory. Tests save probes, let them die, then load
// new probes from the same elements, so a rebuilt route can rest only on what was written.
class WidgetXml : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        // Route notices are swallowed for the length of each test; TearDown takes the handler out
        // again.
        kro_route::set_notice_handler([](const wxString &) {});
    }
    void TearDown() override
    {
        kro_route::set_notice_handler(nullptr);
        widget_registry->frame_pass();  // deletes the routes queued by their ends
        widget_test::TearDown();
    }
    // The element a widget writes, as text.
    static std::string saved(kro_widget &w)
    {
        TiXmlElement parent("Probe");
        w.save_xml(&parent);
        TiXmlPrinter printer;
        // Stream printing leaves out indentation and line breaks, so an element compares as a
        // single line.
        printer.SetStreamPrinting();
        parent.FirstChildElement("InnerWidget")->Accept(&printer);
        return printer.CStr();
    }
    // Saves the widgets' elements, in order, into one document.
    static std::unique_ptr<TiXmlDocument> save_all(std::initializer_list<kro_widget *> widgets)
    {
        auto doc = std::make_unique<TiXmlDocument>();
        TiXmlElement root("Set");
        for (kro_widget *w : widgets) {
            TiXmlElement holder("Probe");
            w->save_xml(&holder);
            // TinyXML inserts a copy, so the local holder may go out of scope; the same holds for
            // the root below.
            root.InsertEndChild(holder);
        }
        doc->InsertEndChild(root);
        return doc;
    }
    // The index follows the order given to save_all and must be below the number of widgets saved.
    // The element belongs to the document, which has to outlive the pointer.
    static TiXmlElement *inner(TiXmlDocument &doc, int index)
    {
        TiXmlElement *probe = doc.RootElement()->FirstChildElement("Probe");
        for (int i = 0; i < index; ++i)
            probe = probe->NextSiblingElement("Probe");
        return probe->FirstChildElement("InnerWidget");
    }
    // One frame of route evaluation.
    static void run_routes(std::initializer_list<kro_widget *> widgets)
    {
        // A source's own update carries its value to the target, which is why some tests pass the
        // source alone.
        for (kro_widget *w : widgets)
            w->update();
    }
};

}  // namespace

TEST_F(WidgetXml, WritesIdAndTheBoxValuesThatDifferFromTheDefault)
{
    probe_widget w;
    // Ids are overwritten below to get fixed text. The real one goes back before the widget is
    // destroyed.
    const int real_id = w.id;
    // Ids are padded to six digits but never cut, so 1234567 keeps seven. The box is given as x1,
    // y1, x2, y2, while the attributes come out as x1, x2, y1, y2 with six significant digits:
    // 12.34567 becomes 12.3457. NaN differs from every default and is therefore written.
    struct {
        int id;
        t_widget_box box;
        const char *expected;
    } cases[] = {
        {0, {0, 0, 1, 1}, "<InnerWidget id=\"000000\" />"},
        {42, {0, 0, 2.5f, 1}, "<InnerWidget id=\"000042\" bboxx2=\"2.5\" />"},
        {1234567, {1.0f / 3, 1e-7f, 12.34567f, 1}, "<InnerWidget id=\"1234567\" bboxx1=\"0.333333\" bboxx2=\"12.3457\" bboxy1=\"1e-07\" />"},
        {7, {0, 0, 1, std::numeric_limits<float>::quiet_NaN()}, "<InnerWidget id=\"000007\" bboxy2=\"nan\" />"},
    };
    for (const auto &c : cases) {
        w.id = c.id;
        w.bbox = c.box;
        EXPECT_EQ(saved(w), c.expected);
    }
    w.id = real_id;
}

TEST_F(WidgetXml, BoxValuesKeepTheDecimalPointInAnyLocale)
{
    // A user's locale with a decimal comma.
    struct comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // The locale object takes ownership of the facet, so the new needs no delete.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new comma));
    probe_widget w;
    w.bbox = {0, 0, 2.5f, 1};
    const std::string text = saved(w);
    TiXmlElement e("InnerWidget");
    // Reading is tested under the same locale: a parser that expected a comma would stop at the
    // point and not yield 0.75.
    e.SetAttribute("bboxx1", "0.75");
    w.load_xml(&e, 0);
    // Put back before the checks, so that neither their messages nor later tests run with the
    // decimal comma.
    std::locale::global(previous);
    EXPECT_NE(text.find("bboxx2=\"2.5\""), std::string::npos) << text;
    EXPECT_FLOAT_EQ(w.bbox.x1, 0.75f);
}

TEST_F(WidgetXml, LoadSetsPresentBoxValuesAndRecordsTheSavedId)
{
    TiXmlElement e("InnerWidget");
    // The leading zeros must not make this octal: the id recorded is 42, not 34.
    e.SetAttribute("id", "000042");
    e.SetAttribute("bboxx2", "2.5");
    e.SetAttribute("bboxy1", "junk");  // unreadable: unchanged
    probe_widget w;
    // Values unlike the default show that an absent attribute, here bboxx1, leaves the box as it
    // was and does not reset it.
    w.bbox = {0.5f, 0.25f, 1, 1};
    w.load_xml(&e, 77);
    EXPECT_FLOAT_EQ(w.bbox.x1, 0.5f);
    EXPECT_FLOAT_EQ(w.bbox.x2, 2.5f);
    EXPECT_FLOAT_EQ(w.bbox.y1, 0.25f);
    EXPECT_EQ(w.load_context, 77);
    EXPECT_EQ(widget_registry->get_by_saved_id(42, 77).get(), &w);

    // An element without an id is still recorded, under saved id 0.
    TiXmlElement no_id("InnerWidget");
    probe_widget v;
    v.load_xml(&no_id, 77);
    EXPECT_EQ(widget_registry->get_by_saved_id(0, 77).get(), &v);
}

TEST_F(WidgetXml, SavedIdKeysKeepContextsApart)
{
    probe_widget a, b, c;
    // Ids and contexts whose sums agree must not meet, nor contexts that
    // differ only above 32 bits.
    const intptr_t wide = (static_cast<intptr_t>(1) << 32) + 5;
    widget_registry->set_saved_id(kro_wptr<kro_widget>(&a), 1, 0);
    widget_registry->set_saved_id(kro_wptr<kro_widget>(&b), 0, 1);
    // The context is 2^32 + 1. Cut to 32 bits it would be 1, and the last lookup, for id 1 in
    // context 1, would wrongly find c.
    widget_registry->set_saved_id(kro_wptr<kro_widget>(&c), 1, wide - 4);
    EXPECT_EQ(widget_registry->get_by_saved_id(1, 0).get(), &a);
    EXPECT_EQ(widget_registry->get_by_saved_id(0, 1).get(), &b);
    EXPECT_EQ(widget_registry->get_by_saved_id(1, wide - 4).get(), &c);
    EXPECT_FALSE(widget_registry->get_by_saved_id(1, 1));
}

TEST_F(WidgetXml, TwoLoadsWithTheSameIdsKeepTheirRoutesApart)
{
    std::unique_ptr<TiXmlDocument> file;
    {
        probe_widget a, b;
        a.add_route_to(kro_wptr<kro_widget>(&b));
        a.outgoing_route(0)->set_formula("1.0 - x");
        file = save_all({&a, &b});
    }
    // Deletes the routes queued when the first widgets died, so that only rebuilt routes remain.
    widget_registry->frame_pass();
    TiXmlDocument copy(*file);
    probe_widget a1, b1, a2, b2;
    // Contexts as the loaders pass them: an address of each load.
    const intptr_t first = reinterpret_cast<intptr_t>(file.get()), second = reinterpret_cast<intptr_t>(&copy);
    a1.load_xml(inner(*file, 0), first);
    a2.load_xml(inner(copy, 0), second);
    // A route whose target is not loaded yet has to wait and find it later by saved id and
    // context.
    b2.load_xml(inner(copy, 1), second);  // the targets come after their sources
    b1.load_xml(inner(*file, 1), first);

    // The formula turns 0.25 into 0.75 and 0.75 into 0.25, so routes crossed between the loads
    // would swap the two results.
    a1.value = 0.25;
    a2.value = 0.75;
    run_routes({&a1, &b1, &a2, &b2});
    EXPECT_FLOAT_EQ(b1.value, 0.75f);
    EXPECT_FLOAT_EQ(b2.value, 0.25f);
    ASSERT_EQ(a1.outgoing_route_count(), 1u);
    EXPECT_EQ(a1.outgoing_route(0)->formula, wxString("1.0 - x"));
    EXPECT_EQ(b1.incoming_route_count(), 1u);
    EXPECT_EQ(b2.incoming_route_count(), 1u);
}

TEST_F(WidgetXml, RouteFromAnUnnamedSourceFindsItsNamedTarget)
{
    std::unique_ptr<TiXmlDocument> file;
    {
        probe_widget a, b;
        b.set_name("/kro/test/b");
        a.add_route_to(kro_wptr<kro_widget>(&b));
        file = save_all({&a, &b});
    }
    widget_registry->frame_pass();
    TiXmlElement *route = inner(*file, 0)->FirstChildElement("Route");
    ASSERT_TRUE(route);
    // A named target is written by name, not by number.
    EXPECT_STREQ(route->Attribute("to_id"), "/kro/test/b");
    EXPECT_FALSE(inner(*file, 1)->FirstChildElement("Route"));  // the source has no name

    // Read as a number, the name in to_id would give 0, the id the decoy is saved under. The
    // decoy's value must stay 0.0 to show that the name was used.
    probe_widget decoy, a, b;
    TiXmlElement decoy_element("InnerWidget");
    decoy_element.SetAttribute("id", "000000");
    decoy.load_xml(&decoy_element, 9);  // saved id 0 in the same load
    b.set_name("/kro/test/b");
    a.load_xml(inner(*file, 0), 9);
    b.load_xml(inner(*file, 1), 9);
    a.value = 0.5;
    run_routes({&a});
    EXPECT_FLOAT_EQ(b.value, 0.5f);
    EXPECT_EQ(decoy.value, 0.0);
    EXPECT_EQ(b.incoming_route_count(), 1u);
}

class GlWidgetXml : public with_gl_context<WidgetXml> {};

TEST_F(GlWidgetXml, RouteBetweenNamedWidgetsIsWrittenTwiceAndRebuiltOnce)
{
    std::unique_ptr<TiXmlDocument> file;
    {
        probe_widget a, b;
        a.set_name("/kro/test/a");
        b.set_name("/kro/test/b");
        a.add_route_to(kro_wptr<kro_widget>(&b));
        a.outgoing_route(0)->set_formula("x * 0.5");
        file = save_all({&a, &b});
    }
    widget_registry->frame_pass();
    // With both ends named, each end writes the full route into its own element, so the file holds
    // it twice.
    for (int i = 0; i < 2; ++i) {
        TiXmlElement *route = inner(*file, i)->FirstChildElement("Route");
        ASSERT_TRUE(route);
        EXPECT_STREQ(route->Attribute("from_id"), "/kro/test/a");
        EXPECT_STREQ(route->Attribute("to_id"), "/kro/test/b");
        EXPECT_STREQ(route->Attribute("Function"), "x * 0.5");
    }
    // Whichever end loads first builds the route, and the other must recognise it and not add a
    // second. The probes live inside the loop, so the names are free again for the second order.
    for (bool source_first : {true, false}) {
        SCOPED_TRACE(source_first ? "source loaded first" : "target loaded first");
        probe_widget a, b;
        a.set_name("/kro/test/a");
        b.set_name("/kro/test/b");
        if (source_first) {
            a.load_xml(inner(*file, 0), 3);
            b.load_xml(inner(*file, 1), 3);
        } else {
            b.load_xml(inner(*file, 1), 3);
            a.load_xml(inner(*file, 0), 3);
        }
        a.value = 0.8;
        run_routes({&a, &b});
        // The counts are taken after two rounds and a frame pass, so they describe the settled
        // state and not just the moment after loading. The value is 0.8 * 0.5 = 0.4.
        run_routes({&a, &b});
        widget_registry->frame_pass();
        EXPECT_FLOAT_EQ(b.value, 0.4f);
        EXPECT_EQ(a.outgoing_route_count(), 1u);
        EXPECT_EQ(b.incoming_route_count(), 1u);
        EXPECT_EQ(a.incoming_route_count(), 0u);  // never a route onto itself
    }
}

TEST_F(WidgetXml, RouteFromWidgetZeroSurvivesTheReload)
{
    std::unique_ptr<TiXmlDocument> file;
    {
        probe_widget a, b;
        // The case depends on the source really having id 0, which is a valid id and must not be
        // taken for a missing source. The test stops here if the numbering ever starts elsewhere.
        ASSERT_EQ(a.id, 0);
        a.add_route_to(kro_wptr<kro_widget>(&b));
        file = save_all({&a, &b});
    }
    widget_registry->frame_pass();
    EXPECT_STREQ(inner(*file, 0)->FirstChildElement("Route")->Attribute("from_id"), "000000");
    probe_widget a, b;
    a.load_xml(inner(*file, 0), 1);
    b.load_xml(inner(*file, 1), 1);
    a.value = 0.3;
    run_routes({&a});
    EXPECT_FLOAT_EQ(b.value, 0.3f);
}

TEST_F(WidgetXml, RouteFromAnUnknownNameIsSkippedAndUnresolvedTargetsStayInert)
{
    TiXmlElement e("InnerWidget");
    // A source given by name must exist under that name; otherwise the route is dropped, whatever
    // its target.
    TiXmlElement unknown("Route");
    unknown.SetAttribute("Function", "x");
    unknown.SetAttribute("from_id", "/kro/nobody");
    unknown.SetAttribute("to_id", "000001");
    e.InsertEndChild(unknown);
    TiXmlElement dangling("Route");
    dangling.SetAttribute("Function", "x");
    // A numeric source is taken to be the widget being loaded. The element has no id and so is
    // saved as 0, yet this route with source 3 still becomes its outgoing route.
    dangling.SetAttribute("from_id", "000003");
    dangling.SetAttribute("to_id", "000099");  // never stored in this load
    e.InsertEndChild(dangling);
    probe_widget w;
    w.load_xml(&e, 5);
    EXPECT_EQ(w.incoming_route_count(), 0u);
    ASSERT_EQ(w.outgoing_route_count(), 1u);
    w.value = 0.5;
    // Capturing starts before the update, because a route without a target must stay silent and
    // not log on each frame.
    capture_log log;
    run_routes({&w});
    EXPECT_TRUE(log.lines.empty());
    kro_route &route = *w.outgoing_route(0).get();
    EXPECT_FALSE(route.target);
    TiXmlElement out("Probe");
    route.save_xml(&out);
    // Saving a route that never found its target still writes the element, but leaves out to_id.
    EXPECT_FALSE(out.FirstChildElement("Route")->Attribute("to_id"));
}
