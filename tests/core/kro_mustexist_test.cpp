// Reading a shared object that must exist: the object itself, or a miss that
// is logged once and then ends the process (strict) or the caller's work.
#include "core/kro_mustexist.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_error.h"
#include "kro_test_support.h"

namespace {

struct widget_like {
    int value = 7;
};

// Strictness as the test asks, restored after it.
class MustExist : public ::testing::Test {
protected:
    void TearDown() override { kro_set_strict_objects(saved); }
    bool saved = kro_strict_objects();
};

}  // namespace

TEST_F(MustExist, APresentObjectIsReadAsItIs)
{
    widget_like object;
    widget_like *global = &object;
    EXPECT_EQ(&kro_must(global, "widget like"), &object);
    EXPECT_EQ(kro_must(global, "widget like").value, 7);
}

TEST_F(MustExist, OutsideStrictModeAMissThrowsAndIsLoggedOncePerObject)
{
    kro_set_strict_objects(false);
    widget_like *global = nullptr;
    kro_test::error_capture capture;
    kro_log_sink *previous = kro_set_log_sink(&capture);
    for (int i = 0; i < 3; ++i) {
        try {
            kro_must(global, "first object");
            ADD_FAILURE() << "no throw";
        } catch (const kro_missing_object &missing) {
            EXPECT_STREQ(missing.what(), "shared object missing: first object");
        }
    }
    EXPECT_THROW(kro_must(global, "second object"), kro_missing_object);
    kro_set_log_sink(previous);
    EXPECT_EQ(capture.logged, (std::vector<std::string>{"shared object missing: first object",
                                                        "shared object missing: second object"}));
}

TEST_F(MustExist, InStrictModeAMissEndsTheProcessNamingTheObject)
{
    // Every test program runs strict: a test that reaches such a caller
    // without the object fails instead of passing on a skipped step.
    EXPECT_TRUE(kro_strict_objects());
    widget_like *global = nullptr;
    EXPECT_DEATH(kro_must(global, "output stage"), "shared object missing: output stage");
}
