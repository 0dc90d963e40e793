// The undo history of undoable widgets and the global order of their steps.
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "kro_widget_fixture.h"
#include "widgets/kro_undoable.h"

namespace {
// A widget whose state is one letter; release is logged so that snapshots
// leaving the history can be seen.
struct letter_widget : probe_widget, kro_undoable<char> {
    char capture() override { return state; }
    void restore(char snapshot) override { state = snapshot; }
    void release(char snapshot) override { released.push_back(snapshot); }
    void undo_step() override { step_back(); }
    void redo_step() override { step_forward(); }

    void change_to(char c)
    {
        state = c;
        record(kro_wptr<kro_widget>(this));
    }
    std::string kept() const { return std::string(history().begin(), history().end()); }

    char state = 0;
    std::string released;
};

class UndoManager : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        // Entries left by earlier tests name widgets that are gone.
        while (undo_manager_undo_depth() > 0)
            undo_manager_undo();
        while (undo_manager_redo_depth() > 0)
            undo_manager_redo();
    }
};
}  // namespace

TEST_F(UndoManager, StepsBackToTheFirstStateAndNoFurther)
{
    letter_widget w;
    w.change_to('A');
    w.change_to('B');
    w.change_to('C');
    EXPECT_EQ(undo_manager_undo_depth(), 2u);
    undo_manager_undo();
    EXPECT_EQ(w.state, 'B');
    undo_manager_undo();
    EXPECT_EQ(w.state, 'A');
    undo_manager_undo();  // nothing left to undo
    EXPECT_EQ(w.state, 'A');
    EXPECT_EQ(undo_manager_redo_depth(), 2u);
    undo_manager_redo();
    undo_manager_redo();
    EXPECT_EQ(w.state, 'C');
    undo_manager_redo();
    EXPECT_EQ(w.state, 'C');
}

TEST_F(UndoManager, RecordAfterUndoDropsTheUndoneStepsAndTheRedoStack)
{
    letter_widget w, other;
    w.change_to('A');
    w.change_to('B');
    undo_manager_undo();
    EXPECT_EQ(w.state, 'A');
    EXPECT_EQ(undo_manager_redo_depth(), 1u);
    w.change_to('C');
    EXPECT_EQ(w.kept(), "CA");
    EXPECT_EQ(w.released, "B");  // the undone snapshot leaves for good
    EXPECT_EQ(undo_manager_undo_depth(), 1u);
    EXPECT_EQ(undo_manager_redo_depth(), 0u);
    undo_manager_redo();
    EXPECT_EQ(w.state, 'C');

    // Any widget's record empties the redo stack.
    undo_manager_undo();
    other.change_to('x');
    EXPECT_EQ(undo_manager_redo_depth(), 0u);
}

TEST_F(UndoManager, HistoryKeepsTheTenNewestSnapshots)
{
    letter_widget w;
    const std::string letters = "abcdefghijkl";
    for (char c : letters)
        w.change_to(c);
    EXPECT_EQ(w.kept(), "lkjihgfedc");
    EXPECT_EQ(w.released, "ab");
    EXPECT_EQ(undo_manager_undo_depth(), 11u);
    std::string shown;
    for (int i = 0; i < 11; ++i) {
        undo_manager_undo();
        shown += w.state;
    }
    // The last two steps restore the oldest kept snapshot again.
    EXPECT_EQ(shown, "kjihgfedccc");
    EXPECT_EQ(undo_manager_undo_depth(), 0u);
}

TEST_F(UndoManager, WidgetsAreUndoneInReverseOrderEachInItsOwnHistory)
{
    letter_widget a, b;
    a.change_to('1');
    b.change_to('x');
    a.change_to('2');
    b.change_to('y');
    a.change_to('3');
    undo_manager_undo();
    EXPECT_EQ(a.state, '2');
    EXPECT_EQ(b.state, 'y');
    undo_manager_undo();
    EXPECT_EQ(b.state, 'x');
    undo_manager_undo();
    EXPECT_EQ(a.state, '1');
    EXPECT_EQ(undo_manager_undo_depth(), 0u);
}

TEST_F(UndoManager, DeadWidgetsEntryGoesWithoutEffect)
{
    letter_widget a;
    a.change_to('1');
    a.change_to('2');
    auto *b = new letter_widget();
    b->change_to('x');
    b->change_to('y');
    delete b;
    EXPECT_EQ(undo_manager_undo_depth(), 2u);  // the entry stays and reads empty
    undo_manager_undo();
    EXPECT_EQ(a.state, '2');
    EXPECT_EQ(undo_manager_undo_depth(), 1u);
    EXPECT_EQ(undo_manager_redo_depth(), 0u);
    undo_manager_undo();
    EXPECT_EQ(a.state, '1');
}

TEST_F(UndoManager, WidgetAtAReusedAddressStartsUnknown)
{
    std::aligned_storage_t<sizeof(letter_widget), alignof(letter_widget)> place;
    auto *first = new (&place) letter_widget();
    first->change_to('A');
    EXPECT_TRUE(undo_manager_knows(first));
    first->~letter_widget();
    EXPECT_FALSE(undo_manager_knows(first));

    auto *second = new (&place) letter_widget();
    second->change_to('Q');  // its first record: no step yet
    EXPECT_EQ(undo_manager_undo_depth(), 0u);
    second->change_to('R');
    EXPECT_EQ(undo_manager_undo_depth(), 1u);
    second->~letter_widget();

    // Also a widget that recorded without a history of its own is forgotten.
    std::aligned_storage_t<sizeof(probe_widget), alignof(probe_widget)> spot;
    auto *plain = new (&spot) probe_widget();
    undo_manager_record(kro_wptr<kro_widget>(plain));
    EXPECT_TRUE(undo_manager_knows(plain));
    plain->~probe_widget();
    EXPECT_FALSE(undo_manager_knows(plain));
}
