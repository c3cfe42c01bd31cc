#pragma once
// Whether a stream decodes to the same Python value on both roads: the direct decoder and the
// value-tree route (the runtime's reader, then the conversion of its value). They agree on
// scalars, texts, binaries, wide texts and nil, on tables whose keys are the integers 0, 1, ...
// in order (lists) and on non-empty tables whose keys are all interned texts (dicts in stream
// order, a repeated key keeping its first place and its last value on both). Anything else
// (empty tables, other keys, packed tables, quick arrays, graphs, matrices, bytes left over)
// answers false, and so does a malformed stream: the value-tree route decides those.
#include <cstddef>

namespace pyzol {

bool SameOnBothRoads(const char* data, size_t size);

}  // namespace pyzol
