// The device table: the orders stored files and settings rely on, and each
// row's device made, found and removed through the row.
#include "io/kro_iokinds.h"

#include <set>
#include <string>
#include <vector>

#include "io/kro_iobase.h"
#include "kro_io_fixture.h"

namespace {

std::vector<std::string> names_of(const std::vector<const kro_iokind *> &kinds, const char *kro_iokind::*field)
{
    std::vector<std::string> names;
    for (const kro_iokind *kind : kinds)
        names.push_back(kind->*field);
    return names;
}

using IoKindsDevices = io_test;

}  // namespace

// The show file holds the device mappings in its order and the settings
// store the device choice as an index: a new row must not move the others.
TEST(IoKinds, EachListKeepsItsOrder)
{
    EXPECT_EQ(names_of(kro_io_kinds(), &kro_iokind::name),
              (std::vector<std::string>{"dmx", "midi", "timer", "keyboard", "tuio", "wii"}));
    const struct {
        int kro_iokind::*place;
        const char *kro_iokind::*field;
        std::vector<std::string> expected;
    } lists[] = {
        {&kro_iokind::shutdown_place, &kro_iokind::object_name, {"midi", "dmx", "keyboard", "tuio", "timer device"}},
        {&kro_iokind::show_file_place, &kro_iokind::name, {"dmx", "midi", "keyboard", "timer", "tuio"}},
        {&kro_iokind::choice_place, &kro_iokind::choice_label, {"DMX", "Midi", "Keyboard", "Wii", "Timer", "Tuio"}},
    };
    for (const auto &list : lists) {
        const std::vector<const kro_iokind *> kinds = kro_io_kinds_by(list.place);
        EXPECT_EQ(names_of(kinds, list.field), list.expected);
        // Places are the positions themselves: no gap, no tie.
        for (size_t i = 0; i < kinds.size(); ++i)
            EXPECT_EQ(kinds[i]->*list.place, int(i)) << kinds[i]->name;
    }
}

TEST_F(IoKindsDevices, EachRowMakesFindsAndRemovesItsDevice)
{
    std::set<int> codes;
    for (const kro_iokind *kind : kro_io_kinds()) {
        if (!kind->create) {
            EXPECT_EQ(kind->instance, nullptr) << kind->name;
            EXPECT_LT(kind->shutdown_place, 0) << kind->name;
            continue;
        }
        EXPECT_TRUE(codes.insert(kind->code).second) << kind->name;
        ASSERT_EQ(kind->instance(), nullptr) << kind->name;
        kind->create();
        kro_iobase *device = kind->instance();
        ASSERT_NE(device, nullptr) << kind->name;
        EXPECT_EQ(device->internal_name(), kind->name);
        EXPECT_EQ(device->id(), kind->code) << kind->name;
        kind->destroy();
        EXPECT_EQ(kind->instance(), nullptr) << kind->name;
    }
}
