// NTv2 engine internals, for the tests and benchmarks that look inside; the
// tool and the module's face see only ntv2/ntv2.h. Each unit's internal
// interface has its own header, which the engine's files include as they
// need them:
//   ntv2/record_reader.h         records, their values, the span of
//                                records for the headers, the block cache
//   ntv2/search_index.h          the search index and memo
//   ntv2/interpolate_internal.h  node layouts and the node cache
//   ntv2/speedups.h              a grid's speed-ups, built and released
//                                together, a load without them and one
//                                with every node in memory
#pragma once

#include "ntv2/interpolate_internal.h"
#include "ntv2/ntv2.h"
#include "ntv2/record_reader.h"
#include "ntv2/search_index.h"
#include "ntv2/speedups.h"
