/*
 * Turns the sum 6 + 5 = 11 into exit status 0 through prog_zero.
 */
#include "prog/prog.h"
#include "side/side.h"
#include "top/top.h"

int main() {
    return prog_zero(top_value() + side_value());
}
