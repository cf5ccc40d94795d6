// The whole I/O engine: the public interface (io_engine.h), its records,
// codes and modes, and the private interface its files share.
#pragma once

#include "io/io_engine.h"
#include "io/io_internal.h"
#include "io/io_records.h"
#include "io/io_types.h"
