/*
 * Maps a positive value to 0 and zero or a negative to 1; inline allows inclusion in several
 * sources.
 */
#pragma once
inline int prog_zero(int v) {
    return v > 0 ? 0 : 1;
}
