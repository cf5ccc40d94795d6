// Picture files read back: SVG through python3's xml.etree, PNG by its
// header.
#include "support/picture.h"

#include <cstdint>
#include <fstream>
#include <sstream>

#include "support/child.h"

namespace {

// Prints "size W H", then one "TITLE<TAB>POINTS" line per series group
// (titled by its key entry, the group's first text); a series drawn with
// points has one <use> per point and one for the key.
const char kReader[] = R"(
import sys, xml.etree.ElementTree as E
svg = '{http://www.w3.org/2000/svg}'
root = E.parse(sys.argv[1]).getroot()
if root.tag != svg + 'svg': sys.exit('not an svg document: ' + root.tag)
print('size', root.get('width'), root.get('height'))
for g in root.iter(svg + 'g'):
    if not g.get('id', '').startswith('gnuplot_plot'): continue
    text = next(g.iter(svg + 'text'), None)
    if text is None: continue
    uses = sum(1 for u in g.iter(svg + 'use'))
    print('%s\t%d' % (''.join(text.itertext()), uses - 1 if uses > 0 else 0))
)";

}  // namespace

SvgPicture svg_picture(const std::string &path) {
    SvgPicture p;
    ChildRun run = child_run({"/usr/bin/python3", "-c", kReader, path});
    if (run.status != 0) {
        p.error = "python3: status " + std::to_string(run.status) + ": " + run.err;
        return p;
    }
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("size ", 0) == 0) {
            std::istringstream size(line.substr(5));
            size >> p.width >> p.height;
            continue;
        }
        size_t tab = line.rfind('\t');
        if (tab != std::string::npos)
            p.points[line.substr(0, tab)] += std::stoi(line.substr(tab + 1));
    }
    p.parsed = true;
    return p;
}

bool png_size(const std::string &path, int *width, int *height) {
    std::ifstream in(path, std::ios::binary);
    unsigned char h[24] = {};
    if (!in.read((char *)h, sizeof(h))) return false;
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (int i = 0; i < 8; i++)
        if (h[i] != kSignature[i]) return false;
    if (std::string((const char *)h + 12, 4) != "IHDR") return false;
    auto be32 = [](const unsigned char *b) {
        return (int)((uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]);
    };
    *width = be32(h + 16);
    *height = be32(h + 20);
    return true;
}
