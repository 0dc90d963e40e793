// "About Kroventis" built for real: its pages, their texts and the licence
// file it shows.
#include "dialogs/kro_dialog_about.h"

#include <string>

#include <gtest/gtest.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/kro_config.h"
#include "core/kro_version.h"
#include "kro_test_support.h"
#include "kro_test_toolkit.h"

namespace {

// Builds the dialog without a parent or a modal run and reads its public widgets directly: the
// notebook's page titles, the text of the two labels and the licence field. The expected version
// text is put together from the program's own version and date functions, and the licence from the
// resource file on disk. The second test edits the field, destroys the dialog and then looks at
// both the file and a fresh dialog. wx windows need a started toolkit, so SetUp comes first and
// skips the test where there is no display.
class GuiDialogAbout : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so no window is built without a
        // display.
        if (!kro_test::start_toolkit())
            GTEST_SKIP() << "no display";
    }
};

}  // namespace

TEST_F(GuiDialogAbout, ThreePagesOpeningOnHintsWithTheLegendAndTheVersion)
{
    // The caller's title is dropped: the dialog sets its own, as the next check shows.
    kro_dialog_about dialog(nullptr, wxID_ANY, "ignored");
    EXPECT_EQ(dialog.GetTitle(), "About Kroventis");
    EXPECT_EQ(dialog.GetSize(), wxSize(900, 600));
    // Fatal on purpose, since the lines below index pages 0 to 2.
    ASSERT_EQ(dialog.notebook->GetPageCount(), 3u);
    EXPECT_EQ(dialog.notebook->GetPageText(0), "Hints");
    EXPECT_EQ(dialog.notebook->GetPageText(1), "License");
    EXPECT_EQ(dialog.notebook->GetPageText(2), "About");
    EXPECT_EQ(dialog.notebook->GetSelection(), 0);

    const std::string hints = dialog.hints_label->GetLabel().utf8_string();
    // rfind with position 0 can match only at the very start, so 0 means "begins with" and
    // anything else is npos.
    EXPECT_EQ(hints.rfind("Welcome to the settings area of Kroventis\n\n\n", 0), 0u) << hints;
    for (const char *line : {"- Some settings need an application restart, marked (r)\n",
                             "- Some settings have a performance impact, marked (p)\n",
                             "- Some settings have need a lot of system RAM marked (m)\n",
                             "- Some settings need a lot of GPU RAM, marked (gm)\n",
                             "- Some settings may imply a security risk, marked (s) (opening network ports etc.)\n",
                             "README.md"})
        EXPECT_NE(hints.find(line), std::string::npos) << line;
    EXPECT_NE(hints.find("\n\n- Have fun!"), std::string::npos);
    EXPECT_EQ(hints.find("http"), std::string::npos) << "no outside site";

    const std::string about = dialog.about_label->GetLabel().utf8_string();
    // The name and numbers are spelled out, while the build date is taken from the function
    // because it changes from build to build.
    const std::string version = "Kroventis Taravox Multihead Edition Linux 4.6.14 BUILD 2614\n" + kro_build_date_text();
    EXPECT_EQ(version, kro_full_version_text());
    EXPECT_EQ(about.rfind("\n\nKroventis Taravox Multihead Edition Linux\n\n" + version +
                              "\n\n(please refer to this version on any reports)\n\nThis Software uses\n",
                          0),
              0u)
        << about;
    for (const char *library : {"wxWidgets", "FFmpeg", "FreeImage", "TinyXML", "muParser", "oscpack", "libcurl"})
        EXPECT_NE(about.find(library), std::string::npos) << library;
    // The build's date and time, joined by "/".
    const std::string date = kro_build_date_text();
    ASSERT_NE(date.find('/'), std::string::npos);
    EXPECT_NE(date.find(':'), std::string::npos) << date;
}

TEST_F(GuiDialogAbout, TheLicencePageShowsTheResourcesFileAndKeepsNoEdit)
{
    const std::string shipped = kro_test::read_file(resource_path("license.txt"));
    // An empty text would let an empty field pass the comparison below.
    ASSERT_FALSE(shipped.empty());
    {
        // The inner scope destroys the dialog, so whatever it does on closing is done before the
        // file is read again.
        kro_dialog_about dialog(nullptr);
        EXPECT_EQ(dialog.license_field->GetValue().utf8_string(), shipped);
        EXPECT_TRUE(dialog.license_field->IsEditable());
        EXPECT_TRUE(dialog.license_field->IsMultiLine());
        dialog.license_field->SetValue("changed");
    }
    EXPECT_EQ(kro_test::read_file(resource_path("license.txt")), shipped);
    kro_dialog_about again(nullptr);
    EXPECT_EQ(again.license_field->GetValue().utf8_string(), shipped);
}
