// The element inspector: groups of shared values and the fields they
// enable, rotation in tenths of a degree, the input source, and the test
// pictures it finds in the skin folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "mapping/kro_keystone2elementcontrol.h"

namespace {

// Drives the element inspector through its controls and checks what reaches the elements. The
// fixture owns three elements that agree in everything but their grades of 10, 11 and 12; a test
// builds the panel, hands it a selection and operates a control. A control edits the elements of
// its group, and the group stays empty where their values differ. The panel only holds pointers,
// so the elements must outlive it.
class ElementInspector : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        for (int i = 0; i < 3; ++i)
            owned.emplace_back(new kro_keystone2element(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, 2, 10 + i, 0, 0.1f));
    }
    void TearDown() override
    {
        // The panel goes first, as it still refers to the elements.
        panel.reset();
        owned.clear();
        widget_test::TearDown();
    }
    std::vector<kro_wptr<kro_keystone2element>> all()
    {
        std::vector<kro_wptr<kro_keystone2element>> out;
        for (auto &e : owned)
            out.emplace_back(e.get());
        return out;
    }
    // Not part of SetUp, because the panel lists the skin folder while it is constructed and one
    // test has to fill that folder beforehand.
    void make_panel() { panel = std::make_unique<kro_keystone2elementcontrol>(); }
    std::vector<std::unique_ptr<kro_keystone2element>> owned;
    std::unique_ptr<kro_keystone2elementcontrol> panel;
};

TEST_F(ElementInspector, SharedPivotsEditAllUnequalGradesShowDashesAndChangeNothing)
{
    make_panel();
    auto list = all();
    panel->set_selection(list);
    EXPECT_TRUE(panel->grade_control.get_text().StartsWith("---"));
    EXPECT_EQ(panel->pivots_control.get_value(), 2);
    // Grades 10, 11 and 12 form no common group, so the press on "+" below has nothing to write
    // to.
    EXPECT_TRUE(panel->same_grade.empty());

    panel->grade_control.command(0, 0, 0, mouse_release);  // its "+"
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(owned[size_t(i)]->iprecision, 10 + i);

    panel->pivots_control.command(0, 0, 0, mouse_release);
    for (auto &e : owned) {
        EXPECT_EQ(e->inumpivots, 3);
        EXPECT_EQ(e->pivots.size(), 9u) << "the grid is rebuilt";
    }

    // The control counts tenths of a degree and the element tens of degrees: 450 is 45 degrees,
    // stored as 4.5.
    panel->rotation_control.set_value(450);
    for (auto &e : owned)
        EXPECT_DOUBLE_EQ(e->frotation, 4.5);
}

TEST_F(ElementInspector, AnEmptySelectionKeepsTheDisplayAndChangesNothing)
{
    make_panel();
    std::vector<kro_wptr<kro_keystone2element>> one{kro_wptr<kro_keystone2element>(owned[1].get())};
    panel->set_selection(one);
    EXPECT_EQ(panel->grade_control.get_value(), 11);
    std::vector<kro_wptr<kro_keystone2element>> none;
    panel->set_selection(none);
    EXPECT_EQ(panel->grade_control.get_value(), 11);
    EXPECT_TRUE(panel->selection.empty());
    panel->command(kro_keystone2elementcontrol::code_texture, 0, 0, 1);
    // Element 1 was selected before; its grade staying at 11 shows that the empty selection also
    // emptied the group behind this control.
    panel->grade_control.set_value(40);
    EXPECT_EQ(owned[1]->iprecision, 11);
}

TEST_F(ElementInspector, VideoClearsTheHelperPictureAndStillWritesTheSize)
{
    const std::string folder = kro_test::resources_dir() + "/skin/keystone";
    // One real size folder holds two pictures, a text file and a link to a picture; a second
    // folder holds only a link to the first.
    ASSERT_EQ(kro_test::run_shell("mkdir -p '" + folder + "/640x480' '" + folder + "/linked' && "
                                  "touch '" + folder + "/640x480/a.b.png' '" + folder + "/640x480/grid.png' '" +
                                  folder + "/640x480/notes.txt' && ln -sf '" + folder + "/640x480/grid.png' '" +
                                  folder + "/640x480/link.png' && ln -sfn '" + folder + "/640x480' '" + folder +
                                  "/linked/sizes'"),
              0);
    make_panel();
    // Removed before the first check on the panel, so a failure there leaves no folder behind. The
    // lists were filled during construction and do not need it any more.
    kro_test::run_shell("rm -rf '" + folder + "'");
    ASSERT_EQ(panel->texture_names.GetCount(), 3u) << "links are not followed, other files not listed";
    EXPECT_EQ(panel->texture_names[0], "Video");
    // From a.b.png: the name is cut at its first dot.
    EXPECT_EQ(panel->texture_names[1], "a");
    EXPECT_EQ(panel->texture_names[2], "grid");
    ASSERT_EQ(panel->texture_sizes.GetCount(), 1u);
    EXPECT_EQ(panel->texture_sizes[0], "640x480");
    EXPECT_EQ(panel->texture_choice.get_selection_text(), "Video");

    // Only the first element names a picture, and the choice shows it for the whole selection.
    owned[0]->helper_texture = "grid";
    auto list = all();
    panel->set_selection(list);
    EXPECT_EQ(panel->texture_choice.get_selection_text(), "grid");
    panel->texture_choice.set_selection_by_text("Video");
    panel->texture_size_choice.set_selection(0);
    // Choosing "Video" empties the picture name in all three elements, while the chosen size is
    // stored regardless.
    panel->command(kro_keystone2elementcontrol::code_texture, 0, 0, 1);
    for (auto &e : owned) {
        EXPECT_TRUE(e->helper_texture.empty());
        EXPECT_EQ(e->helper_texture_size, "640x480");
        EXPECT_EQ(e->video_track_number, 0) << "All Tracks";
    }
}

}  // namespace
