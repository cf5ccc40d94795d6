// A header of no library.
#pragma once
inline int lone() { return 7; }
