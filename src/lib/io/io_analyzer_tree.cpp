// The analyzer's red-black tree of touched sectors and the accounting of one
// request. Nodes come from chunks owned by the analyzer, so that building the
// statistics of a long list costs few allocations and freeing is one walk.
#include "io/io_analyzer.h"

#include <cstdlib>
#include <cstring>

static const int CHUNK_NODES = 4096;

// Only the chunk at the head of the list can have free nodes; those behind it are full. Chunks
// never move, so node pointers stay valid until io_analyzer_delete.
struct IoNodeChunk {
    IoNodeChunk *next;
    int used;
    IoSectorNode nodes[CHUNK_NODES];
};

// Zeroed memory means two empty trees and an expected next sector of 0, so a first request at
// offset 0 is not counted as a seek.
IoAnalyzer *io_analyzer_new(void) {
    return static_cast<IoAnalyzer *>(calloc(1, sizeof(IoAnalyzer)));
}

void io_analyzer_delete(IoAnalyzer *an) {
    if (!an) return;
    IoNodeChunk *c = an->chunks;
    while (c) {
        IoNodeChunk *next = c->next;
        free(c);
        c = next;
    }
    free(an);
}

// Reads and writes draw from the same chunks: 10000 distinct sectors take three. malloc leaves the
// memory unset, so each node is cleared when handed out, which gives it null children and no
// touches.
static IoSectorNode *node_alloc(IoAnalyzer *an) {
    IoNodeChunk *c = an->chunks;
    if (!c || c->used == CHUNK_NODES) {
        c = static_cast<IoNodeChunk *>(malloc(sizeof(IoNodeChunk)));
        if (!c) return nullptr;
        c->next = an->chunks;
        c->used = 0;
        an->chunks = c;
    }
    IoSectorNode *n = &c->nodes[c->used++];
    memset(n, 0, sizeof(*n));
    return n;
}

// Colour lives in the lowest bit of the parent link: 1 black, 0 red.
static const uintptr_t BLACK = 1;

// A node holds pointers and is aligned accordingly, so the lowest bit of its address is always 0
// and free to carry the colour.
static IoSectorNode *parent_of(const IoSectorNode *n) {
    return reinterpret_cast<IoSectorNode *>(n->parent_color & ~BLACK);
}
// A null child counts as black, which lets the fix-up test a missing uncle without a special case.
static bool is_red(const IoSectorNode *n) {
    return n && !(n->parent_color & BLACK);
}
static void set_parent(IoSectorNode *n, IoSectorNode *p) {
    n->parent_color = reinterpret_cast<uintptr_t>(p) | (n->parent_color & BLACK);
}
static void set_black(IoSectorNode *n) {
    n->parent_color |= BLACK;
}
static void set_red(IoSectorNode *n) {
    n->parent_color &= ~BLACK;
}

// Must run while `p` still links to `old`, since the side is found by comparing the left link. A
// null `p` means `old` was the root.
static void replace_child(IoAnalyzerStats *rec, IoSectorNode *p, IoSectorNode *old,
                          IoSectorNode *n) {
    if (!p)
        rec->root = n;
    else if (p->left == old)
        p->left = n;
    else
        p->right = n;
}

// Needs a right child. With x = 10, y = 20 and 15 on y's left, 20 moves up, 10 becomes its left
// child and 15 becomes 10's right child, so the order is kept. Colours stay with their nodes.
static void rotate_left(IoAnalyzerStats *rec, IoSectorNode *x) {
    IoSectorNode *y = x->right;
    IoSectorNode *p = parent_of(x);
    x->right = y->left;
    if (y->left) set_parent(y->left, x);
    y->left = x;
    set_parent(y, p);
    replace_child(rec, p, x, y);
    set_parent(x, y);
}

static void rotate_right(IoAnalyzerStats *rec, IoSectorNode *x) {
    IoSectorNode *y = x->left;
    IoSectorNode *p = parent_of(x);
    x->left = y->right;
    if (y->right) set_parent(y->right, x);
    y->right = x;
    set_parent(y, p);
    replace_child(rec, p, x, y);
    set_parent(x, y);
}

// Repairs a red node under a red parent. A red uncle only needs recolouring, which moves the
// conflict two levels up. Otherwise one or two rotations end the loop: inserting 10, 20, 30
// rotates 10 to the left and leaves 20 black above two red nodes.
static void insert_fixup(IoAnalyzerStats *rec, IoSectorNode *n) {
    IoSectorNode *p;
    while ((p = parent_of(n)) && is_red(p)) {
        IoSectorNode *g = parent_of(p);  // exists: a red node is never the root
        if (p == g->left) {
            IoSectorNode *u = g->right;
            if (is_red(u)) {
                set_black(p);
                set_black(u);
                set_red(g);
                n = g;
                continue;
            }
            // An inner grandchild is first turned into an outer one, because rotating the
            // grandparent alone would leave the two reds adjacent. `n` and `p` swap roles here,
            // while `g` stays the grandparent.
            if (n == p->right) {
                rotate_left(rec, p);
                n = p;
                p = parent_of(n);
            }
            set_black(p);
            set_red(g);
            rotate_right(rec, g);
        } else {
            IoSectorNode *u = g->left;
            if (is_red(u)) {
                set_black(p);
                set_black(u);
                set_red(g);
                n = g;
                continue;
            }
            if (n == p->left) {
                rotate_right(rec, p);
                n = p;
                p = parent_of(n);
            }
            set_black(p);
            set_red(g);
            rotate_left(rec, g);
        }
    }
    // The root may be a new red node or one recoloured in the loop. Blackening it adds one black
    // node to every path, so the balance holds.
    set_black(rec->root);
}

IoSectorNode *io_sector_find(const IoAnalyzerStats *rec, uint32_t sector) {
    IoSectorNode *n = rec->root;
    while (n && n->sector != sector) n = sector < n->sector ? n->left : n->right;
    return n;
}

IoSectorNode *io_sector_get(IoAnalyzer *an, IoAnalyzerStats *rec, uint32_t sector) {
    IoSectorNode *parent = nullptr;
    // `link` addresses the field that will receive the new node, so an empty tree and a leaf
    // position need no separate code. If allocation fails, the tree is unchanged.
    IoSectorNode **link = &rec->root;
    while (*link) {
        parent = *link;
        if (sector == parent->sector) return parent;
        link = sector < parent->sector ? &parent->left : &parent->right;
    }
    IoSectorNode *n = node_alloc(an);
    if (!n) return nullptr;
    n->sector = sector;
    // The new node is red because that leaves the black count of every path as it was; only a red
    // parent then needs repair.
    n->parent_color = reinterpret_cast<uintptr_t>(parent);  // red
    *link = n;
    insert_fixup(rec, n);
    return n;
}

// The predecessor is the rightmost node of the left subtree, or else the first ancestor reached
// from its right side.
IoSectorNode *io_sector_prev(IoSectorNode *n) {
    if (n->left) {
        n = n->left;
        while (n->right) n = n->right;
        return n;
    }
    IoSectorNode *p;
    while ((p = parent_of(n)) && n == p->left) n = p;
    return p;
}

IoSectorNode *io_sector_next(IoSectorNode *n) {
    if (n->right) {
        n = n->right;
        while (n->left) n = n->left;
        return n;
    }
    IoSectorNode *p;
    while ((p = parent_of(n)) && n == p->right) n = p;
    return p;
}

// The first limit is 4095 but the later ones are inclusive powers of two, so 4096 and 8192 both
// give class 1.
int io_an_size_class(uint64_t size) {
    if (size <= 4095) return 0;
    if (size <= 8192) return 1;
    if (size <= 32768) return 2;
    if (size <= 262144) return 3;
    if (size <= 1048576) return 4;
    return 5;
}

int io_an_seek_class(uint64_t d) {
    if (d <= 32767) return 0;
    if (d <= 131072) return 1;
    if (d <= 4194304) return 2;
    if (d <= 67108864) return 3;
    if (d <= 1073741824) return 4;
    return 5;
}

int io_an_tput_class(uint64_t q) {
    static const uint64_t limits[] = {1, 5, 10, 25, 50, 100};
    for (int i = 0; i < 6; i++)
        if (q <= limits[i]) return i;
    return 6;
}

// Only whole sectors are walked: 1300 bytes touch two sectors but add 1300 to the byte total.
// Requests under 512 bytes are not counted at all. A failure midway leaves the sectors already
// walked counted, so the caller has to discard the analyzer.
int io_analyzer_add(IoAnalyzer *an, uint64_t offset, uint64_t size, int is_write) {
    uint32_t first = static_cast<uint32_t>(offset / 512);
    uint64_t count = size / 512;
    if (count == 0) return 0;
    IoAnalyzerStats *rec = &an->stats[is_write ? 1 : 0];

    IoSectorNode *node = nullptr;
    for (uint64_t i = 0; i < count; i++) {
        uint32_t s = first + static_cast<uint32_t>(i);
        // The next sector is usually the in-order successor of the last one.
        IoSectorNode *succ = node ? io_sector_next(node) : nullptr;
        node = (succ && succ->sector == s) ? succ : io_sector_get(an, rec, s);
        if (!node) return -1;
        // The class is the number of touches before this one, so it must be read before the
        // increment below. Sixteen or more share the last class.
        rec->touch_classes[node->touches < 16 ? node->touches : 16]++;
        if (i == 0) {
            // Only the first sector decides how the request relates to earlier ones. With sectors
            // 0 to 7 touched, a start at 8 is a fresh continuation and a start at 100 a fresh
            // extent. Sector 0 has no predecessor, so it counts as a new extent each time.
            IoSectorNode *pred = io_sector_prev(node);
            if (!pred || pred->sector != s - 1) {
                rec->new_extents++;
                if (node->touches == 0) {
                    rec->fresh_extents++;
                    rec->fresh_starts++;
                }
            } else if (node->touches == 0) {
                rec->fresh_continuations++;
                rec->fresh_starts++;
            }
        }
        node->touches++;
        if (static_cast<uint32_t>(node->touches) > rec->max_touches)
            rec->max_touches = static_cast<uint32_t>(node->touches);
    }

    rec->requests++;
    rec->total_bytes += size;
    // The OR has a low bit set if either value does: offset 8192 with size 4608 gives 12800,
    // leaving 512.
    if ((static_cast<uint32_t>(offset) | static_cast<uint32_t>(size)) % 4096) rec->unaligned++;
    // `next_sector` is where the previous request of this direction ended. The distance runs from
    // there to the last sector of this request: from 8 to a request covering 100 to 107 it is 99
    // sectors, 50688 bytes, class 1.
    if (first != rec->next_sector) {
        uint32_t last = first + static_cast<uint32_t>(count) - 1;
        int64_t diff = static_cast<int64_t>(rec->next_sector) - static_cast<int64_t>(last);
        // The distance is kept in 64 bits: seeks of 4 GiB and more would wrap
        // in 32 bits and land in the wrong class.
        uint64_t dist = 512ull * static_cast<uint64_t>(diff < 0 ? -diff : diff);
        rec->seeks++;
        if (dist < 4096) rec->short_seeks++;
        rec->seek_classes[io_an_seek_class(dist)]++;
        rec->seek_bytes += dist;
    }
    rec->size_classes[io_an_size_class(size)]++;
    rec->next_sector = first + static_cast<uint32_t>(count);
    return 0;
}

// Dividing the sum lets partial sectors add up: two requests of 768 bytes give 3 sectors, though
// each touched only one.
void io_analyzer_finish(IoAnalyzer *an) {
    for (auto &rec : an->stats) rec.total_sectors = rec.total_bytes / 512;
}

// Raising zero to 1 prevents a division by zero. The quotient is truncated: 1048576 bytes in 20000
// us give 52, class 5.
void io_analyzer_complete(IoAnalyzerStats *rec, uint64_t size, uint64_t duration_us) {
    if (duration_us == 0) duration_us = 1;
    rec->busy_us += duration_us;
    rec->tput_classes[io_an_tput_class(size / duration_us)]++;
}
