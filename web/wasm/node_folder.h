// A folder of Node's Env: its path, which env_node.cc makes files in and
// interruptions_node.cc names a file to remove in.
#ifndef TRACKJOIN_NODE_FOLDER_H_
#define TRACKJOIN_NODE_FOLDER_H_

#include <string>
#include <utility>

#include "env.h"

namespace trackjoin {

class NodeFolder : public Folder {
 public:
  explicit NodeFolder(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

 private:
  const std::string path_;
};

}  // namespace trackjoin

#endif  // TRACKJOIN_NODE_FOLDER_H_
