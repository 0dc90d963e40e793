#include "core/kro_framestate.h"

#include <gtest/gtest.h>

namespace {

// A question lets frames go on, unless it is asked inside a frame, and never
// lifts a rest an outer scope holds.
TEST(FrameState, AQuestionRestsFramesOnlyInsideAFrame)
{
    const struct {
        bool in_frame, outer_rest, rests;
    } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
    for (const auto &c : cases) {
        frame_in_progress = c.in_frame;
        {
            std::unique_ptr<frames_suspended_scope> outer;
            if (c.outer_rest)
                outer = std::make_unique<frames_suspended_scope>();
            {
                question_frames_scope asking;
                EXPECT_EQ(frames_suspended.load(), c.rests) << c.in_frame << c.outer_rest;
            }
            EXPECT_EQ(frames_suspended.load(), c.outer_rest);
        }
        EXPECT_FALSE(frames_suspended.load());
    }
    frame_in_progress = false;
}

}  // namespace
