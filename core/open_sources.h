// First phase: open both source files and load each into a parsed segment,
// the video source first at every stage.
#ifndef TRACKJOIN_OPEN_SOURCES_H_
#define TRACKJOIN_OPEN_SOURCES_H_

#include "run_state.h"
#include "status.h"

namespace trackjoin {

Status OpenSources(const char* video_path, const char* audio_path, RunState& run);

}  // namespace trackjoin

#endif  // TRACKJOIN_OPEN_SOURCES_H_
