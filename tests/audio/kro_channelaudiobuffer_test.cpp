// The byte ring and the per-channel mixer: ring sizes and prebuffer, the
// click-free gain ramp, saturation, and emitters leaving after signing off.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/kro_audioemitter.h"
#include "audio/kro_byteringbuffer.h"
#include "audio/kro_channelaudiobuffer.h"

using channel_buffer = kro_audiomanager::t_channelaudiobuffer<short>;

TEST(ByteRing, RefusesCapacitiesThatAreNotPowersOfTwoAndTransfersWhatFits)
{
    kro_byteringbuffer ring;
    // A capacity of 1 is refused as well, although it is a power of two.
    for (size_t bad : {0u, 1u, 3u, 1000u})
        EXPECT_FALSE(ring.initialize(bad)) << bad;
    // A ring whose initialisation was refused has no room, so a write takes nothing.
    EXPECT_EQ(ring.write("abc", 3), 0u);

    ASSERT_TRUE(ring.initialize(8));
    EXPECT_EQ(ring.write("abcdef", 6), 6u);
    char out[8] = {};
    EXPECT_EQ(ring.read(out, 4), 4u);
    // Wraps: six more bytes fit, of which two go round the end.
    EXPECT_EQ(ring.write("ghijklmn", 8), 6u);
    EXPECT_EQ(ring.write_available(), 0u);
    // "ef" was left from the first write and "ghijkl" was added, so the read returns the oldest
    // bytes first across the end of the ring.
    EXPECT_EQ(ring.read(out, 8), 8u);
    EXPECT_EQ(std::string(out, 8), "efghijkl");
    EXPECT_EQ(ring.read(out, 8), 0u);
}

TEST(ByteRing, AProducerAndAConsumerThreadPassEveryByteInOrder)
{
    kro_byteringbuffer ring;
    ASSERT_TRUE(ring.initialize(256));
    const unsigned total = 1 << 20;
    std::thread producer([&] {
        unsigned next = 0;
        // Neither 37 nor the reader's 53 divides 256, so blocks keep meeting the end of the ring
        // at different offsets.
        unsigned char block[37];
        while (next < total) {
            size_t n = 0;
            while (n < sizeof block && next + n < total) {
                // The byte depends on its position in the stream alone. As 7 is odd, 256
                // neighbouring positions give 256 different values, so a lost or repeated byte
                // shows.
                block[n] = static_cast<unsigned char>((next + n) * 7);
                ++n;
            }
            // Only the accepted bytes count; the rest are built again on the next pass, so a full
            // ring loses nothing.
            next += unsigned(ring.write(block, n));
        }
    });
    unsigned got = 0;
    // A mismatch is remembered and not asserted in the loop, so the reader goes on emptying the
    // ring and the producer can finish and be joined.
    bool in_order = true;
    unsigned char block[53];
    while (got < total) {
        const size_t n = ring.read(block, sizeof block);
        for (size_t i = 0; i < n; ++i)
            in_order = in_order && block[i] == static_cast<unsigned char>((got + i) * 7);
        got += unsigned(n);
    }
    producer.join();
    EXPECT_TRUE(in_order);
}

namespace {

class ChannelAudioBuffer : public ::testing::Test {
protected:
    void SetUp() override
    {
        current_sample_rate = 48000;
        current_output_latency = 0;
    }
    void TearDown() override
    {
        buffer.reset();  // before the emitters it is keyed by
        current_sample_rate = 0;
        current_output_latency = 0;
    }
    // count samples of one value into the emitter's ring at gain 1.
    long push(kro_audioemitter &e, short value, unsigned long count = 1024, double gain = 1.0)
    {
        std::vector<short> samples(count, value);
        // The names are from the buffer's side: read() takes samples from an emitter into its
        // ring, and write() mixes the rings into an output block.
        return buffer->read(&e, samples.data(), count, gain);
    }
    std::vector<short> mix(unsigned long count = 1024)
    {
        // The odd starting value shows up if write() leaves part of the block untouched.
        std::vector<short> out(count, 123);
        buffer->write(out.data(), count);
        return out;
    }

    std::unique_ptr<channel_buffer> buffer = std::make_unique<channel_buffer>();
    kro_audioemitter a, b;
};

}  // namespace

TEST_F(ChannelAudioBuffer, RingsHoldASecondRoundedUpToAPowerOfTwo)
{
    struct row {
        double rate;
        size_t samples;
    };
    // One second at 44100 or 48000 Hz rounds up to 65536 samples, while 96000 needs 131072.
    // Capacity is counted in bytes, two to a sample.
    for (const row &r : {row{44100, 65536}, row{48000, 65536}, row{96000, 131072}}) {
        SCOPED_TRACE(r.rate);
        current_sample_rate = r.rate;
        buffer = std::make_unique<channel_buffer>();
        // The emitter's ring is created by its first push, so one sample is enough to look at it.
        push(a, 1, 1);
        EXPECT_EQ(buffer->emitters.at(&a).ring->capacity(), r.samples * 2);
    }
}

TEST_F(ChannelAudioBuffer, ANewRingStartsWithTheOutputLatencyInBlocksOf512Samples)
{
    current_sample_rate = 44100;
    current_output_latency = 0.1;  // 8820 bytes: nine blocks of 1024 bytes
    push(a, 1000, 4096);
    std::vector<short> out;
    // Nine blocks of 512 samples are 4608 samples of silence. Six mixes give 6144, enough to see
    // the 1024 samples checked after them.
    for (int i = 0; i < 6; ++i) {
        const std::vector<short> block = mix();
        out.insert(out.end(), block.begin(), block.end());
    }
    for (size_t i = 0; i < 4608; ++i)
        ASSERT_EQ(out[i], 0) << i;
    // The sound starts in the middle of the fifth mix at full value, because the ramp from 0 was
    // spent on the silence.
    EXPECT_EQ(out[4608], 1000);
    EXPECT_EQ(out[4608 + 1023], 1000);
}

TEST_F(ChannelAudioBuffer, AVolumeChangeRampsAcrossOneBlock)
{
    a.volume = 0.5;
    push(a, 10000);
    push(a, 10000);
    push(a, 10000);
    push(a, 10000);
    const std::vector<short> first = mix();  // from 0 to 0.5
    EXPECT_EQ(first[0], 0);
    // Halfway through the block the gain is 0.25, so the sample is 2500; the next block stays at
    // 5000.
    EXPECT_EQ(first[512], short(10000 * (512 * 0.5 / 1024)));
    EXPECT_EQ(mix()[700], 5000);
    a.volume = 1.0;
    const std::vector<short> ramp = mix();
    // The ramp starts from the gain last reached, not from 0: sample 512 has gain 0.75 and the
    // value 7500.
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(ramp[size_t(i)], short(10000 * (0.5 + i * 0.5 / 1024))) << i;
    const std::vector<short> after = mix();
    EXPECT_EQ(after[0], 10000);
    EXPECT_EQ(after[1023], 10000);
}

TEST_F(ChannelAudioBuffer, SumsAndGainsSaturate)
{
    struct row {
        short value;
        double gain;
        short one_emitter, two_emitters;
    };
    // The mix stops one step short of each end; read's gain saturates at the ends.
    for (const row &r : {row{30000, 1.0, 30000, 32766}, row{-30000, 1.0, -30000, -32767},
                         row{20000, 2.0, 32767, 32766}, row{-20000, 2.0, -32768, -32767}}) {
        SCOPED_TRACE(r.value);
        buffer = std::make_unique<channel_buffer>();
        // With gain 2.0 a sample of 20000 would be 40000 and is stored as 32767; two such emitters
        // add up to 65534, which the mix limits to 32766. The 2048 samples cover the ramp and one
        // steady block.
        push(a, r.value, 2048, r.gain);
        mix();  // the first block ramps up
        EXPECT_EQ(mix()[10], r.one_emitter);
        // A new buffer forgets the first push, so the second case starts with two fresh emitters.
        buffer = std::make_unique<channel_buffer>();
        push(a, r.value, 2048, r.gain);
        push(b, r.value, 2048, r.gain);
        mix();
        EXPECT_EQ(mix()[10], r.two_emitters);
    }
}

TEST_F(ChannelAudioBuffer, SignedOffEmittersFadeOutAndLeaveOneAWrite)
{
    buffer->signoff(&a);  // never pushed: nothing happens
    EXPECT_TRUE(buffer->emitters.empty());

    // Four blocks are pushed and only two mixed before the sign-off, so the fade is not caused by
    // a ring running empty.
    push(a, 1000, 4096);
    push(b, 1000, 4096);
    mix();
    mix();
    buffer->signoff(&a);
    buffer->signoff(&b);
    const std::vector<short> fading = mix();
    EXPECT_EQ(fading[0], 2000);
    // The last sample has about 1/1024 of the gain left, so the two emitters together give about
    // 2.
    EXPECT_LT(fading[1023], 10);
    // Both have faded, but a single write removes one emitter, so the second needs another call.
    EXPECT_EQ(buffer->emitters.size(), 1u);
    EXPECT_EQ(mix()[0], 0);  // the one left is silent
    EXPECT_TRUE(buffer->emitters.empty());
    // The shared temporary buffer is gone once the last emitter has left.
    EXPECT_EQ(channel_buffer::tempbuffer, nullptr);
}

TEST_F(ChannelAudioBuffer, ALateProducerFadesToSilenceAndRampsBackUp)
{
    // One and a half blocks: the second mix finds 512 samples, starts at the full 1000 and is
    // silent by sample 600, past the end of the data.
    push(a, 1000, 1024 + 512);
    mix();
    const std::vector<short> short_block = mix();
    EXPECT_EQ(short_block[0], 1000);
    EXPECT_EQ(short_block[600], 0);
    push(a, 1000);
    EXPECT_EQ(mix()[0], 0);  // up again from 0
}
