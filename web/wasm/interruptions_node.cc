// The web package's interruptions: a signal to its command, an abort of
// joinFiles (interruptions.js, through node_env.js's imports).
#include <cstddef>
#include <string>

#include "interruptions.h"
#include "node_folder.h"

namespace trackjoin {

namespace {

#define TRACKJOIN_IMPORT(name) __attribute__((import_module("trackjoin_files"), import_name(#name)))
extern "C" {
TRACKJOIN_IMPORT(remove_on_interruption)
void RemoveOnInterruptionImport(const char* folder, size_t folder_length, const char* name, size_t name_length);
TRACKJOIN_IMPORT(stop_removing_on_interruption) void StopRemovingOnInterruptionImport();
TRACKJOIN_IMPORT(hold_interruptions) void HoldInterruptionsImport();
TRACKJOIN_IMPORT(release_interruptions) void ReleaseInterruptionsImport();
}
#undef TRACKJOIN_IMPORT

// Holds no state in the core: each call goes straight to JavaScript, which remembers the file to
// remove and whether interruptions are held.
class NodeInterruptions : public Interruptions {
 public:
  void RemoveOnInterruption(const Folder& folder, const std::string& name) override {
    // The cast is unchecked, so the folder must be a NodeFolder, as the ones from NodeEnv are. The
    // import receives pointers into the caller's strings, good only while those live, so text
    // needed after the call has to be copied during it.
    const std::string& at = static_cast<const NodeFolder&>(folder).path();
    RemoveOnInterruptionImport(at.data(), at.size(), name.data(), name.size());
  }
  void StopRemovingOnInterruption() override { StopRemovingOnInterruptionImport(); }
  void Hold() override { HoldInterruptionsImport(); }
  void Release() override { ReleaseInterruptionsImport(); }
};

}  // namespace

Interruptions& DefaultInterruptions() {
  static NodeInterruptions interruptions;
  return interruptions;
}

}  // namespace trackjoin
