// What a picture file holds, read back the way its users' tools read it: an
// SVG parsed by Python's XML parser, a PNG by its header.
#pragma once

#include <map>
#include <string>

// An SVG that gnuplot drew: its size and, for every drawn series, the points
// drawn under its title in the key (gnuplot puts each series in a group of
// its own with its key entry; the key's sample point is not counted).
struct SvgPicture {
    bool parsed = false;  // false: no well-formed XML (error holds why)
    std::string error;
    int width = 0;
    int height = 0;
    std::map<std::string, int> points;  // title -> points drawn
};
SvgPicture svg_picture(const std::string &path);

// The width and height of a PNG file's header; false when the file is not a
// PNG.
bool png_size(const std::string &path, int *width, int *height);
