/*
 * Checks how a password file is judged, upgraded and replaced, and how the dialogs that ask for
 * and set the password use it. The first group of tests works on a file in a temporary folder and
 * calls the file functions directly, with records computed by Python as an independent reference.
 * The second group uses the file in the working folder and lets a modal hook answer the dialogs,
 * so none waits for a user. A missing file locks nothing, a plain one is matched by its first
 * token and then rewritten as a salted record, and a record is compared by its hash.
 */
#include "dialogs/kro_password_protector.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

#include "kro_test_support.h"
#include "kro_test_toolkit.h"

namespace {

// A record as another program makes it: Python's own PBKDF2.
std::string python_record(const std::string &password, int iterations)
{
    // The salt is the bytes 0 to 15, so the same password and count give the same record on each
    // run. The text returned ends with the line break that print adds, and is empty when Python
    // fails.
    kro_test::temp_dir dir;
    const std::string out = dir.file("record");
    const std::string script =
        "import base64,hashlib,sys\n"
        "salt=bytes(range(16))\n"
        "h=hashlib.pbkdf2_hmac('sha256',sys.argv[1].encode(),salt," + std::to_string(iterations) + ")\n"
        "print('pbkdf2-sha256$" + std::to_string(iterations) + "$'+base64.b64encode(salt).decode()+'$'+"
        "base64.b64encode(h).decode())\n";
    kro_test::write_file(dir.file("make.py"), script);
    // The single quotes keep a password with blanks in one argument. A password that contains a
    // single quote itself would break the command.
    if (kro_test::run_shell("python3 " + dir.file("make.py") + " '" + password + "' > " + out) != 0)
        return std::string();
    return kro_test::read_file(out);
}

class KroPasswordFile : public ::testing::Test {
protected:
    std::string path() const { return dir.file("password.txt"); }
    std::string token() const
    {
        std::string t;
        kro_password_file::first_token(path(), t);
        return t;
    }
    kro_test::temp_dir dir;
};

}  // namespace

TEST_F(KroPasswordFile, ARecordMadeElsewhereUnlocksWithItsPasswordOnly)
{
    const std::string record = python_record("stage left", 1000);
    ASSERT_FALSE(record.empty());
    // The record goes in with its trailing line break, so reading has to cope with one.
    kro_test::write_file(path(), record);
    EXPECT_TRUE(kro_password_file::unlocks(path(), "stage left"));
    EXPECT_FALSE(kro_password_file::unlocks(path(), "stage"));
    EXPECT_FALSE(kro_password_file::unlocks(path(), "Stage left"));
    EXPECT_FALSE(kro_password_file::unlocks(path(), ""));
    EXPECT_EQ(kro_test::read_file(path()), record) << "a record is never rewritten by a check";
}

TEST_F(KroPasswordFile, FileContentsDecideWhatUnlocks)
{
    struct row {
        const char *content;
        const char *typed;
        bool unlocks;
    };
    const row rows[] = {
        {"abc def", "abc", true},          // the earlier form: its first token only
        {"abc def", "abc def", false},
        {"\n\n  \tabc\r\n", "abc", true},  // blanks and blank lines before it
        {"abc", "", false},
        {"abc", "ab", false},
        {"", "", false},                   // no token: locked for good
        {"  \n\t", "x", false},
        {"pbkdf2-sha256$1000$AAAA$AAAA", "x", false},  // no record: too short a salt and hash
    };
    for (const row &r : rows) {
        // The file is written anew for each row, because a plain password that unlocks is replaced
        // by a record and would spoil the next row.
        kro_test::write_file(path(), r.content);
        EXPECT_EQ(kro_password_file::unlocks(path(), r.typed), r.unlocks)
            << "content \"" << r.content << "\", typed \"" << r.typed << "\"";
    }
}

// A count above a million rounds is a damaged record: it unlocks nothing, at
// once, and is never taken for the password itself.
TEST_F(KroPasswordFile, ARecordAskingForMoreThanAMillionRoundsIsRefusedAsDamaged)
{
    std::string record = python_record("stage left", 1000);
    // Cuts the line break after the record. Everything behind the last other character goes, and
    // an empty text stays empty because npos + 1 is 0.
    record.erase(record.find_last_not_of("\r\n") + 1);
    ASSERT_TRUE(kro_password_record::is_record(record));
    for (const char *count : {"1000001", "10000000"}) {
        std::string damaged = record;
        // Replaces the six characters "$1000$", dollars included, by the new count. Salt and hash
        // stay well formed, so the count alone can be what is refused.
        damaged.replace(damaged.find("$1000$"), 6, std::string("$") + count + "$");
        EXPECT_FALSE(kro_password_record::is_record(damaged)) << count;
        kro_test::write_file(path(), damaged);
        EXPECT_FALSE(kro_password_file::unlocks(path(), "stage left")) << count;
        // Typing the file's own text must fail too. If a damaged record were treated as a plain
        // password, this would unlock.
        EXPECT_FALSE(kro_password_file::unlocks(path(), damaged)) << count;
        EXPECT_EQ(kro_test::read_file(path()), damaged);
    }
    std::string at_limit = record;
    // A million itself is still accepted. The hash belongs to 1000 rounds and no longer fits, so
    // only the form is asked for here, not whether it unlocks.
    at_limit.replace(at_limit.find("$1000$"), 6, "$1000000$");
    EXPECT_TRUE(kro_password_record::is_record(at_limit));
}

TEST_F(KroPasswordFile, NoFileLocksNothing)
{
    // A missing file differs from an empty one: without a file any text passes, while an empty
    // file in the table above lets none pass.
    EXPECT_TRUE(kro_password_file::unlocks(path(), ""));
    EXPECT_TRUE(kro_password_file::unlocks(path(), "anything"));
}

TEST_F(KroPasswordFile, APlainPasswordThatUnlocksIsRewrittenAsAPrivateRecord)
{
    kro_test::write_file(path(), "abc def");
    // Starting from a mode others can read proves that the 0600 found below was set by the
    // rewrite.
    chmod(path().c_str(), 0644);
    // The successful check is itself what rewrites the file; no store is called here.
    ASSERT_TRUE(kro_password_file::unlocks(path(), "abc"));
    const std::string record = token();
    EXPECT_TRUE(kro_password_record::is_record(record)) << record;
    EXPECT_EQ(record.find("abc"), std::string::npos);
    struct stat status {};
    ASSERT_EQ(stat(path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(kro_password_file::unlocks(path(), "abc"));
    // Only the token that matched went into the record. The rest of the old line is no longer in
    // the file.
    EXPECT_FALSE(kro_password_file::unlocks(path(), "abc def"));
}

TEST_F(KroPasswordFile, StoringTwiceKeepsTheLastWithAFreshSalt)
{
    std::string error;
    ASSERT_TRUE(kro_password_file::store(path(), "first one", error)) << error;
    const std::string first = token();
    ASSERT_TRUE(kro_password_file::store(path(), "second one", error)) << error;
    EXPECT_NE(token(), first);
    EXPECT_FALSE(kro_password_file::unlocks(path(), "first one"));
    EXPECT_TRUE(kro_password_file::unlocks(path(), "second one")) << "blanks belong to the password";
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix: the scheme and its 100000 rounds.
    EXPECT_EQ(token().rfind("pbkdf2-sha256$100000$", 0), 0u);
    struct stat status {};
    ASSERT_EQ(stat(path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(KroPasswordFile, AFailedStoreSaysWhyAndKeepsTheOldFile)
{
    std::string error;
    // Missing folders are not created by a store, which fails and gives a reason instead.
    EXPECT_FALSE(kro_password_file::store(dir.file("no/such/folder/password.txt"), "x", error));
    EXPECT_FALSE(error.empty());

    // An old file in a folder the store may not write into (as an
    // unprivileged user: root writes regardless): refused, the file as it was.
    const std::string folder = dir.file("locked");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The child runs as another user and needs to pass through the temporary folder to reach the
    // file.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string old = folder + "/password.txt";
    ASSERT_TRUE(kro_password_file::store(old, "old one", error)) << error;
    ASSERT_EQ(chmod(old.c_str(), 0644), 0);  // the child reads it back
    const std::string before = kro_test::read_file(old);
    // Without write permission on the folder no file can be created, renamed or removed in it,
    // though the old one can still be read.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    // The child answers 0 only if the store was refused, a reason was given and the old password
    // still unlocks. Each other number names the condition that failed.
    const int seen = kro_test::run_unprivileged([&] {
        std::string why;
        if (kro_password_file::store(old, "new one", why))
            return 3;
        return why.empty() ? 4 : kro_password_file::unlocks(old, "old one") ? 0 : 5;
    });
    // The write permission is given back, as an ordinary user could not otherwise delete the file
    // inside when the folder is cleaned up.
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(seen, 0) << "2: no user change, 3: stored, 4: no reason, 5: old password lost";
    EXPECT_EQ(kro_test::read_file(old), before);
}

// --- the dialog and its lock, with password.txt in the working folder

namespace {

// Answers every modal run: types text into a password dialog's field (or a
// text prompt's) and ends it with the given id.
struct typist : wxModalDialogHook {
    std::vector<std::pair<wxString, int>> answers;  // one per run, in order
    std::vector<wxString> titles;
    int Enter(wxDialog *dialog) override
    {
        titles.push_back(dialog->GetTitle());
        // The position in answers comes from the number of titles so far. A test that sets new
        // answers must therefore clear titles first, or the new ones are read from the middle.
        const size_t n = titles.size() - 1;
        // A run beyond the prepared answers gets an empty text and Cancel, so an unexpected dialog
        // cannot hang the test.
        const auto answer = n < answers.size() ? answers[n] : std::make_pair(wxString(), int(wxID_CANCEL));
        if (auto *prompt = dynamic_cast<wxTextEntryDialog *>(dialog))
            prompt->SetValue(answer.first);
        else if (auto *lock = dynamic_cast<kro_password_protector *>(dialog))
            lock->set_entered_text(answer.first);
        // Any id other than wxID_NONE makes wxWidgets skip showing the dialog and return that id
        // from ShowModal.
        return answer.second;
    }
    void Exit(wxDialog *) override {}
};

class GuiPasswordLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kro_test::start_toolkit());
        // The name is relative to the working folder, which the tests share, so a file left by an
        // earlier run would lock the first guard.
        std::remove(kro_password_protector::file_name);
        hook.Register();
    }
    void TearDown() override
    {
        hook.Unregister();
        std::remove(kro_password_protector::file_name);
    }
    typist hook;
};

}  // namespace

TEST_F(GuiPasswordLock, AsksOnlyWhenAFileLocksAndPassesOnTheRightTextWhateverTheButton)
{
    EXPECT_TRUE(kro_password_protector::guard());
    EXPECT_TRUE(hook.titles.empty()) << "no file: no dialog";

    std::string error;
    ASSERT_TRUE(kro_password_file::store(kro_password_protector::file_name, "show", error));
    // One answer for each guard call below. The first passes although it ends with Cancel and the
    // second fails although it ends with OK: the text decides, not the button.
    hook.answers = {{"show", wxID_CANCEL}, {"wrong", wxID_OK}, {"", wxID_OK}, {"show", wxID_OK}};
    EXPECT_TRUE(kro_password_protector::guard());
    EXPECT_FALSE(kro_password_protector::guard());
    EXPECT_FALSE(kro_password_protector::guard());
    EXPECT_TRUE(kro_password_protector::guard());
    // Four calls made four dialogs, so a wrong text is refused at once and not asked for again.
    ASSERT_EQ(hook.titles.size(), 4u);
    EXPECT_EQ(hook.titles[0], "Password needed");
}

TEST_F(GuiPasswordLock, SettingAsksTwiceAndCancelOrAMismatchKeepsTheStoredPassword)
{
    kro_test::error_capture errors;
    kro_log_sink *previous = kro_set_log_sink(&errors);
    hook.answers = {{"one two", wxID_OK}, {"one two", wxID_OK}};
    EXPECT_TRUE(kro_password_protector::set_password());
    ASSERT_EQ(hook.titles.size(), 2u);
    // The whole text with its blank unlocks, unlike a plain file, where only the first token would
    // count.
    EXPECT_TRUE(kro_password_file::unlocks(kro_password_protector::file_name, "one two"));

    hook.titles.clear();
    hook.answers = {{"three", wxID_OK}, {"four", wxID_OK}};
    EXPECT_FALSE(kro_password_protector::set_password());
    hook.titles.clear();
    hook.answers = {{"", wxID_CANCEL}};
    EXPECT_FALSE(kro_password_protector::set_password());
    EXPECT_TRUE(kro_password_file::unlocks(kro_password_protector::file_name, "one two"));
    // The count covers both attempts above: the mismatch adds one error and Cancel adds none.
    EXPECT_EQ(errors.errors.size(), 1u) << "the mismatch is reported";

    hook.titles.clear();
    // Two empty entries agree but store nothing. The call returns false and the file is removed,
    // which lifts the lock.
    hook.answers = {{"", wxID_OK}, {"", wxID_OK}};
    EXPECT_FALSE(kro_password_protector::set_password());
    EXPECT_FALSE(kro_test::file_exists(kro_password_protector::file_name));
    // The sink is a local of this test, so the previous one has to be back before it goes out of
    // scope.
    kro_set_log_sink(previous);
}
