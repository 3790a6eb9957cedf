// The lace header of a laced block, written anew when every frame grows by
// the bytes a header stripping took from it.
#ifndef TRACKJOIN_LACE_HEADER_H_
#define TRACKJOIN_LACE_HEADER_H_

#include "mkvparser/mkvparser.h"

namespace trackjoin {

// The lace sizes of |block|'s frames, each |prefix| bytes longer than
// stored, in the block's own lacing, from the frame count on: written to
// |out| when it is not null. Returns their byte count.
long long WriteLaceHeader(const mkvparser::Block& block, long long prefix, unsigned char* out);

}  // namespace trackjoin

#endif  // TRACKJOIN_LACE_HEADER_H_
