#pragma once
// The DMX fixture layout of a DMX grabber: a matrix of Matrix_XSiyze x
// Matrix_YSiyze sub-fixtures, one per grabbed pixel in pixel order, each a
// list of channels whose values come from that pixel's colour. The channels
// of all sub-fixtures form one flat run of universe 0 from the grabber's
// start index on. Plain values: copying a fixture copies everything. GUI
// thread only.
//
// XML (inside a DMX grabber's record, and the only node of a fixture file
// "*.kro_dmx_fixture", which has no declaration):
//   <KRO_DMX_Fixture Name Manufacturer Homepage Shortname Comment
//                    IdCode Weight Power Matrix_XSiyze Matrix_YSiyze Matrix_DMX_Start>
//     <KRO_DMX_SubFixture Name>               one per pixel
//       <KRO_DMX_FixtureChannel Name ValueType DefaultValue HiliteValue
//          DeflectionValue Is16Bit LowByte FixtureType Constant HTP Crossfade
//          Invert RangeName Start End UseForAutoMenus Centre/>   one per channel
// Integers and flags as decimal integers (flags 0 or 1); "Matrix_XSiyze"
// and "Matrix_YSiyze" are spelt so in every file. Missing integers read 0,
// missing texts empty. Fields not named by the output are carried as read.
#include <cstdint>
#include <string>
#include <vector>

#include <tinyxml.h>

// The colour value a channel carries.
enum t_fixture_value_type : int {
    fixture_value_none = 0,
    fixture_value_red = 1,
    fixture_value_green = 2,
    fixture_value_blue = 3,
    fixture_value_white = 4,  // only for channels named "rgbw"
    fixture_value_sum = 5,    // the mean of red, green and blue
};

class kro_fixturechannel {
public:
    void save(TiXmlNode *parent) const;
    void load(const TiXmlElement *node);
    // The channel's byte for the pixel, stored at index of universe 0.
    void send(const uint8_t *rgb, int index) const;
    // The byte the channel sends for the pixel; false when it sends nothing
    // (an "rgbw" channel of another value type keeps its last value).
    bool value_for(const uint8_t *rgb, uint8_t &byte) const;
    // The white of an RGBW pixel: the mean of R, G and B for a grey within
    // one percent (spread below 1 % of the brightest), else 0.
    static uint8_t white_of(const uint8_t *rgb);

    std::string Name;
    int DefaultValue = 0;
    int HiliteValue = 0;
    int DeflectionValue = 0;
    bool Is16Bit = false;
    int LowByte = 0;
    int FixtureType = 0;
    bool Constant = false;
    bool HTP = false;
    bool Crossfade = false;
    bool Invert = false;
    int ValueType = fixture_value_none;
    std::string RangeName;
    int Start = 0;
    int End = 0;
    bool UseForAutoMenus = false;
    bool Centre = false;
};

class kro_subfixture {
public:
    void save(TiXmlNode *parent) const;
    void load(const TiXmlElement *node);
    // The channels from first on; indices past the universe are not sent.
    void send(const uint8_t *rgb, int first) const;

    std::string Name;
    std::vector<kro_fixturechannel> channels;
};

class kro_fixture {
public:
    void save(TiXmlNode *parent) const;
    void load(const TiXmlElement *node);
    // The fixture file; a failure is reported and false.
    bool save_file(const std::string &path) const;
    // True when the file was read and held a top-level "KRO_DMX_Fixture";
    // otherwise false (reported) and the fixture unchanged.
    bool load_file(const std::string &path);
    // One frame: sub-fixture i takes pixel i of the RGBA bytes, its channels
    // the consecutive indices of universe 0 after those of the ones before,
    // from start on. Channels past index 511 are not sent; they are
    // reported once per layout.
    void send_pixels(const uint8_t *rgba, std::size_t count, int start);

    std::string Manufacturer;
    int IdCode = 0;
    std::string Homepage;
    std::string Shortname;
    std::string Name;
    int Weight = 0;
    int Power = 0;
    std::string Comment;
    int Matrix_XSiyze = 0;
    int Matrix_YSiyze = 0;
    int Matrix_DMX_Start = 0;
    std::vector<kro_subfixture> subfixtures;

private:
    // The layout (start, channels) whose overflow was last reported.
    int64_t reported_start = -1;
    std::size_t reported_channels = 0;
};
