// Loads a segment's clusters as Segment::Load does, one after another: all
// of them before the join writes anything, for a whole source; for a source
// that grows, each as the walk through the frames reaches it, waiting for
// the source's bytes.
//
// To find where a cluster of unknown size ends, the loader parses all of its
// blocks and would keep them until the end of the run; the walk reads blocks
// through clusters of its own, so each cluster's entries are let go as soon
// as the loader is past it, and memory does not grow with the recording.
// A file cut short ends where the cut falls, once its headers are whole.
#ifndef TRACKJOIN_CLUSTER_LOADER_H_
#define TRACKJOIN_CLUSTER_LOADER_H_

#include "mkvparser/mkvparser.h"
#include "source_reader.h"

namespace trackjoin {

class ClusterLoader {
 public:
  ClusterLoader(mkvparser::Segment& segment, SourceReader& reader) : segment_(segment), reader_(reader) {}
  ClusterLoader(const ClusterLoader&) = delete;
  ClusterLoader& operator=(const ClusterLoader&) = delete;

  // Loads one more cluster. 0: one was loaded; 1: there are no more, and
  // cut_cluster() is known; negative: the parser's failure.
  long LoadNext();
  // Loads every cluster, as LoadNext does: 0, or the parser's failure.
  long LoadAll();
  bool done() const { return done_; }
  // The cluster that the end of a cut source falls in, which the loader
  // leaves out (position relative to the segment's payload, as
  // mkvparser::Cluster::Create takes it); -1 when there is none. Known once
  // done().
  long long cut_cluster() const { return cut_cluster_; }

 private:
  mkvparser::Segment& segment_;
  SourceReader& reader_;
  const mkvparser::Cluster* unreleased_ = nullptr;
  bool done_ = false;
  long long cut_cluster_ = -1;
};

}  // namespace trackjoin

#endif  // TRACKJOIN_CLUSTER_LOADER_H_
