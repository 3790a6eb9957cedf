#include "cluster_loader.h"

#include "cut_cluster.h"

namespace trackjoin {

long ClusterLoader::LoadNext() {
  if (done_) return 1;
  long long pos = 0;
  long length = 0;
  long status =
      static_cast<long>(ParseAsBytesArrive(reader_, false, [&] { return segment_.LoadCluster(pos, length); }));
  // The reader has the whole file: wanting more means the file ends inside
  // an element, cut short. What came before it is kept.
  if (status == mkvparser::E_BUFFER_NOT_FULL) status = 1;
  if (status < 0) return status;
  // Every cluster but the newest is parsed to its end; the newest too once
  // there are no more.
  if (unreleased_ == nullptr || unreleased_->EOS()) unreleased_ = segment_.GetFirst();
  const mkvparser::Cluster* const newest = segment_.GetLast();
  while (unreleased_ != nullptr && !unreleased_->EOS() && unreleased_ != newest) {
    unreleased_->ReleaseEntries();
    unreleased_ = segment_.GetNext(unreleased_);
  }
  if (status >= 1) {
    if (unreleased_ != nullptr && !unreleased_->EOS()) unreleased_->ReleaseEntries();
    cut_cluster_ = FindCutCluster(segment_);
    done_ = true;
    return 1;
  }
  return 0;
}

long ClusterLoader::LoadAll() {
  for (;;) {
    const long status = LoadNext();
    if (status != 0) return status < 0 ? status : 0;
  }
}

}  // namespace trackjoin
