// A source cut short (an interrupted copy or download) ends inside a cluster
// of known size. libwebm's loader leaves such a cluster out of the segment,
// though every frame before the cut is whole; this finds it so that the walk
// can still take those frames.
#ifndef TRACKJOIN_CUT_CLUSTER_H_
#define TRACKJOIN_CUT_CLUSTER_H_

#include "mkvparser/mkvparser.h"

namespace trackjoin {

// For a loaded |segment|: the position (relative to the segment's payload,
// as mkvparser::Cluster::Create takes it) of the cluster that the end of the
// file cuts, or -1 when the segment is whole or no such cluster follows the
// loaded ones.
long long FindCutCluster(const mkvparser::Segment& segment);

}  // namespace trackjoin

#endif  // TRACKJOIN_CUT_CLUSTER_H_
