// The route expression editor, the real dialog run modally under the
// toolkit: what it opens with, the linear formula of its sliders in any
// numeric locale, the live check after a pause in typing that never breaks
// the route, the length limit, favourites and
// the stored settings read back from config.xml, and a route deleted while
// the dialog runs.
#include <clocale>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/modalhook.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_route.h"
#include "widgets/kro_routedialog.h"

namespace {

// Runs the action on the editor once its modal loop runs, then ends the loop
// with the answer, unless the action ended it itself.
class editor_driver : public wxModalDialogHook {
public:
    editor_driver(std::function<void(kro_routedialog &)> action, int answer)
        : action(std::move(action)), answer(answer)
    {
        // wxWidgets calls a registered hook when a modal dialog opens, so the driver must be
        // constructed before edit_formula() is called. It has to stay alive until that call
        // returns, because the queued action captures this.
        Register();
    }
    ~editor_driver() override { Unregister(); }
    int Enter(wxDialog *dialog) override
    {
        // One driver serves one dialog. A second dialog opened while the first runs must not start
        // the action again.
        if (!scheduled) {
            scheduled = true;
            run_later(dialog);
        }
        // wxID_NONE lets the dialog open as usual; another value would be taken as its result
        // without showing it.
        return wxID_NONE;
    }
    void Exit(wxDialog *) override {}
    bool ran = false;

private:
    void run_later(wxDialog *dialog)
    {
        // Enter is called before the modal loop is running, so the action is queued for the loop
        // to pick up. If the dialog is not modal yet when the call arrives, it queues itself once
        // more.
        wxTheApp->CallAfter([this, dialog] {
            if (!dialog->IsModal()) {
                run_later(dialog);
                return;
            }
            // Lets a test tell an editor that never opened from an action whose checks all passed.
            ran = true;
            action(*dynamic_cast<kro_routedialog *>(dialog));
            // EndModal is valid only for a dialog that is still modal, and a pressed button may
            // have closed this one.
            if (dialog->IsModal())
                dialog->EndModal(answer);
        });
    }
    std::function<void(kro_routedialog &)> action;
    int answer;
    bool scheduled = false;
};

// Runs the toolkit until the typed text had its check.
void pause_typing(kro_routedialog &dialog)
{
    // Gives up after 6000 rounds of 5 ms, about 30 seconds of sleep, so a check that never comes
    // fails the test's expectations instead of hanging it. Yield delivers the pending events; its
    // true argument makes a nested call return quietly instead of raising an error.
    for (int i = 0; i < 6000 && dialog.check_pending(); ++i) {
        wxMilliSleep(5);
        wxTheApp->Yield(true);
    }
}

// What the operator does with the controls, as their events arrive: the
// text, then a pause.
void type(kro_routedialog &dialog, const wxString &text)
{
    dialog.expression_box->SetValue(text);  // raises the text event
    pause_typing(dialog);
}

void slide(kro_routedialog &dialog, int base, int range)
{
    // Setting a slider from code raises no scroll event, so one is sent by hand. It goes out after
    // both values are set, so the handler sees the new pair together.
    dialog.base_slider->SetValue(base);
    dialog.range_slider->SetValue(range);
    wxScrollEvent moved(wxEVT_SCROLL_THUMBRELEASE, dialog.range_slider->GetId(), range, wxHORIZONTAL);
    moved.SetEventObject(dialog.range_slider);
    dialog.range_slider->HandleWindowEvent(moved);
}

void tick(wxCheckBox *box, bool on)
{
    // SetValue raises no event for a check box. The event carries the new state too, so a handler
    // may read it from either place.
    box->SetValue(on);
    wxCommandEvent clicked(wxEVT_CHECKBOX, box->GetId());
    clicked.SetEventObject(box);
    clicked.SetInt(on);
    box->HandleWindowEvent(clicked);
}

void press(wxButton *button)
{
    wxCommandEvent clicked(wxEVT_BUTTON, button->GetId());
    clicked.SetEventObject(button);
    // The handler runs before this returns, so its effect on the dialog can be checked on the next
    // line.
    button->HandleWindowEvent(clicked);
}

wxString status(const kro_routedialog &dialog)
{
    return dialog.status_line->GetValue();
}

// Owns both ends of the routes, so that a test's route outlives the dialog unless the test removes
// it.
class GuiRouteEditor : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        source_widget = std::make_unique<probe_widget>();
        target_widget = std::make_unique<probe_widget>();
        source = source_widget.get();
        target = target_widget.get();
        kro_route::set_notice_handler([this](const wxString &m) { notices.push_back(m); });
        // GTEST_SKIP leaves SetUp but TearDown still runs, which is why the widgets and the
        // handler are set up before this point.
        if (!kro_test::start_toolkit())
            GTEST_SKIP() << "no display";
        // The configuration is shared between tests, so a place, favourites or check box state
        // stored by an earlier one would replace the defaults expected here.
        cfg->remove_section("/dialogroute/");
        cfg->remove_section("/routeediting/");
    }
    void TearDown() override
    {
        // The order matters: the handler goes first because it captures this fixture, then the
        // ends die and queue their routes, and the frame pass deletes those before the base class
        // tears down the rest.
        kro_route::set_notice_handler(nullptr);
        source_widget.reset();
        target_widget.reset();
        widget_registry->frame_pass();  // deletes the routes queued by their ends
        widget_test::TearDown();
    }
    kro_route &connect()
    {
        source->add_route_to(kro_wptr<kro_widget>(target));
        return *source->outgoing_route(source->outgoing_route_count() - 1).get();
    }
    // The route's output for an input.
    float passes(kro_route &route, float x)
    {
        source->value = x;
        // -1 lies outside the 0 to 1 that a route writes, so an evaluation that sets nothing
        // cannot pass for a result.
        target->value = -1;
        route.evaluate();
        return static_cast<float>(target->value);
    }
    // The section as config.xml holds it after a save ("" when missing).
    TiXmlElement saved_section(const char *name)
    {
        // Saves and loads the file again, so the tests compare what was written and not what the
        // configuration holds in memory.
        EXPECT_TRUE(cfg->save());
        TiXmlDocument file;
        EXPECT_TRUE(file.LoadFile(cfg->file_path().c_str()));
        TiXmlHandle root(file.RootElement());
        // TiXmlHandle passes a missing element along as null, so no step needs its own test.
        TiXmlElement *e = root.FirstChildElement("Configuration0").FirstChildElement(name).ToElement();
        // Returns a copy because the document dies here. For a missing section the copy has no
        // attributes, so a comparison with an expected text fails instead of reading through null.
        return e ? *e : TiXmlElement("");
    }

    singleton_ref<kro_config> cfg;
    std::unique_ptr<probe_widget> source_widget, target_widget;
    probe_widget *source = nullptr, *target = nullptr;
    std::vector<wxString> notices;
};

// The slider positions are in thousandths: 250 stands for 0.25.
struct opening_case {
    const char *formula;
    int base, range;
};

}  // namespace

TEST_F(GuiRouteEditor, OpensWithTheFormulaAndItsLinearForm)
{
    // The base is the number added and the range the factor of x, each times 1000. So -0.5 and 2
    // would be -500 and 2000, which the sliders hold at 0 and 1000; without a readable linear form
    // both stand at 500.
    const opening_case cases[] = {
        {"0.25 + 0.5*x // half", 250, 500},
        {"1.0 - x", 500, 500},  // no number before x
        {"-0.5 + 2*x", 0, 1000},  // limited to the sliders' range
        {"0.2 - 0.5*x", 200, 500},  // the sign between is not read
        {"clamp(x, 0, 1) * 0.3 + 0.75*x", 300, 750},  // anywhere in the text
    };
    kro_route &route = connect();
    for (const opening_case &c : cases) {
        SCOPED_TRACE(c.formula);
        route.set_formula(c.formula);
        // No slider can stand at -1, so an action that never ran cannot look like a match.
        int base = -1, range = -1;
        wxString shown, title;
        std::vector<wxString> list;
        editor_driver driver(
            [&](kro_routedialog &d) {
                base = d.base_slider->GetValue();
                range = d.range_slider->GetValue();
                shown = d.get_expression();
                title = d.GetTitle();
                for (unsigned i = 0; i < d.expression_box->GetCount(); ++i)
                    list.push_back(d.expression_box->GetString(i));
                // The text on opening is spelled differently from the live check's "Syntax Ok.",
                // which lets the tests tell whether a live check has run.
                EXPECT_EQ(status(d), wxString("Syntax OK"));
                EXPECT_EQ(d.GetPosition(), wxPoint(50, 50));
            },
            wxID_CANCEL);
        // Blocks until the modal loop ends, so the variables captured by reference are filled when
        // it returns.
        route.edit_formula();
        ASSERT_TRUE(driver.ran);
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(range, c.range);
        EXPECT_EQ(shown, wxString(c.formula));  // the comment included
        EXPECT_EQ(title, wxString("Expression Editor"));
        EXPECT_EQ(list, (std::vector<wxString>{"1.0 * x                         // the simplest - just pass",
                                               "1.0 - x                         // the negative"}));
        // Opening must not write the sliders' limited values back: -0.5 + 2*x stays as it was.
        EXPECT_EQ(route.formula, wxString(c.formula));
    }
    EXPECT_TRUE(notices.empty());
}

TEST_F(GuiRouteEditor, SlidersWriteALinearFormulaWithADecimalPointInAnyLocale)
{
    // Copied into a string because a later setlocale call may overwrite the buffer it returned.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    // The German locale has a decimal comma. Formatting by locale would write 0,500, where the
    // comma no longer reads as a decimal point, and reading by locale would stop at the point in
    // 0.5 and set the base to 0.
    for (const char *locale : {"C", "de_DE.UTF-8"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(std::setlocale(LC_NUMERIC, locale), nullptr) << "locale missing (scripts/install-deps makes it)";
        kro_route &route = connect();
        route.set_formula("0.5 + 0.25*x");
        wxString written, check, written_half;
        int base = -1;
        editor_driver driver(
            [&](kro_routedialog &d) {
                base = d.base_slider->GetValue();
                // Position 0 becomes 0.000 and 1000 becomes 1.000, with three decimals for the
                // sliders' thousandths.
                slide(d, 0, 1000);
                written = d.get_expression();
                check = status(d);
                slide(d, 500, 250);
                written_half = d.get_expression();
            },
            wxID_OK);
        route.edit_formula();
        EXPECT_EQ(base, 500);
        EXPECT_EQ(written, wxString("0.000 + 1.000*x"));
        EXPECT_EQ(check, wxString("Syntax Ok."));
        EXPECT_EQ(written_half, wxString("0.500 + 0.250*x"));
        EXPECT_EQ(route.formula, wxString("0.500 + 0.250*x"));
        // 0.5 + 0.25 * 0.4 = 0.6.
        EXPECT_FLOAT_EQ(passes(route, 0.4f), 0.6f);
        route.remove();
    }
    // The locale belongs to the whole process, so later tests would inherit it.
    std::setlocale(LC_NUMERIC, before.c_str());
    EXPECT_TRUE(notices.empty());
}

TEST_F(GuiRouteEditor, LiveCheckPassesOnlyValidTextsToTheRoute)
{
    kro_route &route = connect();
    route.set_formula("1.0 - x");
    std::vector<wxString> checks;
    std::vector<float> outputs;
    editor_driver driver(
        [&](kro_routedialog &d) {
            EXPECT_TRUE(d.update_check->GetValue());  // the default
            for (const char *typed : {"0.5 *", "0.5 * x"}) {
                type(d, typed);
                checks.push_back(status(d));
                // Evaluated while the dialog is still open, which shows what the live check has
                // let through: 1.0 - 0.2 = 0.8 after the broken text, then 0.5 * 0.2 = 0.1.
                outputs.push_back(passes(route, 0.2f));
            }
            d.Move(123, 77);
        },
        wxID_CANCEL);
    route.edit_formula();
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_NE(checks[0], wxString("Syntax Ok."));
    EXPECT_FALSE(checks[0].empty());
    EXPECT_FLOAT_EQ(outputs[0], 0.8f);  // the old formula while the text is half typed
    EXPECT_EQ(checks[1], wxString("Syntax Ok."));
    EXPECT_FLOAT_EQ(outputs[1], 0.1f);
    // Cancel keeps what was applied live, and stores no place (the default
    // is written back when the place is read).
    EXPECT_EQ(route.formula, wxString("0.5 * x"));
    EXPECT_FLOAT_EQ(passes(route, 0.5f), 0.25f);
    EXPECT_STREQ(saved_section("dialogroute").Attribute("posx"), "50");
    // A broken text in the editor must stay in its status line and not go through the route's
    // reset and notice.
    EXPECT_TRUE(notices.empty());
}

TEST_F(GuiRouteEditor, TypingIsCheckedOnceItPausesAndOverlongTextsAreRefused)
{
    kro_route &route = connect();
    route.set_formula("1.0 - x");
    std::vector<wxString> checks;
    std::vector<float> outputs;
    std::size_t kept = 0;
    // Nested to past the limit, as a formula grows when typed.
    wxString nested = "x";
    // Each round adds four characters to the first one, so the loop stops at 1 + 4 * 256 = 1025,
    // one past the limit. The text is still a valid formula equal to x, so its length is the only
    // ground for refusing it.
    while (nested.length() <= kro_routedialog::max_formula_length)
        nested = "(" + nested + "+0)";
    editor_driver driver(
        [&](kro_routedialog &d) {
            // Keystrokes in a row: none is checked or applied on its own.
            for (const char *typed : {"0", "0.", "0.5", "0.5*", "0.5*x"})
                d.expression_box->SetValue(typed);
            // No events are processed between the keystrokes, so the check is still waiting and
            // the route still gives 1.0 - 0.2 = 0.8.
            EXPECT_TRUE(d.check_pending());
            outputs.push_back(passes(route, 0.2f));
            pause_typing(d);
            checks.push_back(status(d));
            outputs.push_back(passes(route, 0.2f));
            // Text past the limit is refused whole: the box keeps its text.
            d.expression_box->SetInsertionPointEnd();
            // WriteText inserts at the caret as typing does, where SetValue would replace the
            // text.
            d.expression_box->WriteText(nested);
            pause_typing(d);
            kept = d.expression_box->GetValue().length();
            checks.push_back(status(d));
            outputs.push_back(passes(route, 0.2f));
            // A refusal must not block what follows: the next short text is checked and applied as
            // usual.
            type(d, "x*x");
            checks.push_back(status(d));
        },
        wxID_CANCEL);
    route.edit_formula();
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_FLOAT_EQ(outputs[0], 0.8f);
    EXPECT_EQ(checks[0], wxString("Syntax Ok."));
    EXPECT_FLOAT_EQ(outputs[1], 0.1f);
    // The five characters are those of 0.5*x; no part of the refused text was added.
    EXPECT_EQ(kept, 5u);
    EXPECT_EQ(checks[1], wxString("An expression has at most 1024 characters: keys past them are not taken."));
    EXPECT_FLOAT_EQ(outputs[2], 0.1f);
    EXPECT_EQ(checks[2], wxString("Syntax Ok."));
    EXPECT_EQ(route.formula, wxString("x*x"));
}

TEST_F(GuiRouteEditor, AStoredFormulaPastTheLimitIsKeptWholeButNotTakenByOk)
{
    kro_route &route = connect();
    wxString nested = "x";
    while (nested.length() <= kro_routedialog::max_formula_length)
        nested = "(" + nested + "+0)";
    route.set_formula(nested);
    // The limit belongs to the dialog, so a route accepts a longer formula from elsewhere, such as
    // a stored one.
    ASSERT_EQ(route.formula, nested);
    std::vector<bool> ok_enabled;
    wxString shown, said;
    editor_driver driver(
        [&](kro_routedialog &d) {
            shown = d.expression_box->GetValue();
            said = status(d);
            // OK and the favourites button both take the text, so both are off while it is too
            // long. Shortening it must turn OK on again.
            ok_enabled.push_back(d.ok_button->IsEnabled());
            ok_enabled.push_back(d.favourites_button->IsEnabled());
            type(d, "x*x");
            ok_enabled.push_back(d.ok_button->IsEnabled());
        },
        wxID_CANCEL);
    route.edit_formula();
    EXPECT_EQ(shown, nested);
    EXPECT_EQ(said, wxString("The expression is longer than 1024 characters."));
    EXPECT_EQ(ok_enabled, (std::vector<bool>{false, false, true}));
}

TEST_F(GuiRouteEditor, WithLiveCheckOffOkAppliesTheTextAndStoresThePlace)
{
    // Set before the dialog opens, because it takes its check box and its place from the
    // configuration at that moment.
    cfg->set_bool("/routeediting/", "updatewhiletyping", false);
    cfg->set_int("/dialogroute/", "posx", 40);
    cfg->set_int("/dialogroute/", "posy", 30);
    kro_route &route = connect();
    route.set_formula("1.0 - x");
    wxString check;
    float output = -1;
    bool ticked = true;
    wxPoint opened;
    editor_driver driver(
        [&](kro_routedialog &d) {
            opened = d.GetPosition();
            ticked = d.update_check->GetValue();
            // Broken on purpose: with the live check off, not even this may change the status line
            // or the route.
            type(d, "0.5 *");
            type(d, "0.5 * x");
            check = status(d);
            output = passes(route, 0.2f);
            d.Move(123, 77);
        },
        wxID_OK);
    route.edit_formula();
    EXPECT_EQ(opened, wxPoint(40, 30));
    EXPECT_FALSE(ticked);
    EXPECT_EQ(check, wxString("Syntax OK"));  // no check ran
    // Still 1.0 - 0.2, since the text reaches the route only when OK closes the dialog.
    EXPECT_FLOAT_EQ(output, 0.8f);
    EXPECT_EQ(route.formula, wxString("0.5 * x"));
    EXPECT_FLOAT_EQ(passes(route, 0.2f), 0.1f);
    const TiXmlElement place = saved_section("dialogroute");
    EXPECT_STREQ(place.Attribute("posx"), "123");
    EXPECT_STREQ(place.Attribute("posy"), "77");
}

TEST_F(GuiRouteEditor, TheCheckBoxSetsTheNextDialogsDefault)
{
    kro_route &route = connect();
    bool second = true;
    {
        // The dialog is cancelled, yet the tick is stored, because the check box writes its
        // setting when clicked and does not wait for OK.
        editor_driver driver([&](kro_routedialog &d) { tick(d.update_check, false); }, wxID_CANCEL);
        route.edit_formula();
    }
    EXPECT_STREQ(saved_section("routeediting").Attribute("updatewhiletyping"), "0");
    {
        editor_driver driver([&](kro_routedialog &d) { second = d.update_check->GetValue(); }, wxID_CANCEL);
        route.edit_formula();
    }
    EXPECT_FALSE(second);
    {
        editor_driver driver([&](kro_routedialog &d) { tick(d.update_check, true); }, wxID_CANCEL);
        route.edit_formula();
    }
    EXPECT_STREQ(saved_section("routeediting").Attribute("updatewhiletyping"), "1");
}

TEST_F(GuiRouteEditor, FavouritesStoreTheListAndTheTextAndOnlyGrow)
{
    kro_route &route = connect();
    // Returns the list as it stood before text was added, so the effect of one use shows in the
    // result of the next.
    auto favourite_use = [&](const wxString &text) {
        std::vector<wxString> list;
        editor_driver driver(
            [&](kro_routedialog &d) {
                for (unsigned i = 0; i < d.expression_box->GetCount(); ++i)
                    list.push_back(d.expression_box->GetString(i));
                type(d, text);
                // The button closes the dialog with OK, so the driver's Cancel is never used and
                // the text is applied to the route as well.
                press(d.favourites_button);
                EXPECT_FALSE(d.IsModal());  // ended with OK by the button
            },
            wxID_CANCEL);
        route.edit_formula();
        return list;
    };
    const std::vector<wxString> built_in = {"1.0 * x                         // the simplest - just pass",
                                            "1.0 - x                         // the negative"};
    EXPECT_EQ(favourite_use("x * 0.5"), built_in);
    EXPECT_EQ(route.formula, wxString("x * 0.5"));

    // The first use writes the two built-in lines along with the new text. Without them the stored
    // list would replace the built-in one and they would be lost.
    const TiXmlElement stored = saved_section("routeediting");
    std::vector<std::string> expressions;
    for (const TiXmlElement *e = stored.FirstChildElement(); e; e = e->NextSiblingElement()) {
        EXPECT_STREQ(e->Value(), "favourite");
        expressions.push_back(e->Attribute("expression") ? e->Attribute("expression") : "(none)");
    }
    EXPECT_EQ(expressions, (std::vector<std::string>{built_in[0].ToStdString(), built_in[1].ToStdString(), "x * 0.5"}));
    EXPECT_STREQ(stored.Attribute("updatewhiletyping"), "1");  // the section's attributes stay

    // The next dialog lists the three; a text already listed is added again.
    const std::vector<wxString> three = {built_in[0], built_in[1], "x * 0.5"};
    // This use lists three and then stores a duplicate, which the following use shows as a fourth
    // entry.
    EXPECT_EQ(favourite_use("x * 0.5"), three);
    std::vector<wxString> four = three;
    four.push_back("x * 0.5");
    EXPECT_EQ(favourite_use("x"), four);
}

TEST_F(GuiRouteEditor, AFavouriteWithoutExpressionIsAnEmptyEntry)
{
    TiXmlElement favourites("favourites");
    favourites.InsertEndChild(TiXmlElement("other"));  // before the first favourite: not listed
    TiXmlElement a("favourite");
    a.SetAttribute("expression", "x * x");
    favourites.InsertEndChild(a);
    favourites.InsertEndChild(TiXmlElement("favourite"));
    // The section takes the children of this element. Once it holds favourites the built-in lines
    // are no longer listed, so exactly two entries are expected below.
    cfg->replace_section_children("/routeediting/", favourites);
    kro_route &route = connect();
    std::vector<wxString> list;
    editor_driver driver(
        [&](kro_routedialog &d) {
            for (unsigned i = 0; i < d.expression_box->GetCount(); ++i)
                list.push_back(d.expression_box->GetString(i));
        },
        wxID_CANCEL);
    route.edit_formula();
    EXPECT_EQ(list, (std::vector<wxString>{"x * x", ""}));
}

TEST_F(GuiRouteEditor, ARouteDeletedWhileTheDialogRunsGetsNothing)
{
    kro_route &route = connect();
    route.set_formula("1.0 - x");
    wxString check;
    editor_driver driver(
        [&](kro_routedialog &d) {
            route.remove();
            // Destroys the route while its own edit_formula() is still waiting in the modal loop.
            // After the loop that function must not touch the route's members, and neither may
            // this action.
            widget_registry->frame_pass();  // as the frame loop does meanwhile
            type(d, "0.5 * x");  // still checked, applied to nothing
            check = status(d);
            // The dialog closes with OK on a broken text. With no route left it must be neither
            // applied nor reported.
            type(d, "0.5 *");
            d.Move(123, 77);
        },
        wxID_OK);
    route.edit_formula();
    EXPECT_TRUE(driver.ran);
    EXPECT_EQ(check, wxString("Syntax Ok."));
    EXPECT_EQ(source->outgoing_route_count(), 0u);
    // Despite the move and the OK, the place keeps the default 50 from opening, because nothing is
    // stored once the route is gone.
    EXPECT_STREQ(saved_section("dialogroute").Attribute("posx"), "50");
    EXPECT_TRUE(notices.empty());
}
