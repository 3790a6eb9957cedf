// What one join holds from start to end. Members are destroyed in reverse
// order, so on any way out the parsed segments go before the readers they
// read through, and the muxer segment before the writer it writes to.
#ifndef TRACKJOIN_JOIN_STATE_H_
#define TRACKJOIN_JOIN_STATE_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "byte_io.h"
#include "cluster_loader.h"
#include "content_encodings.h"
#include "destination_writer.h"
#include "join.h"
#include "mkvmuxer/mkvmuxer.h"
#include "mkvparser/mkvparser.h"
#include "source_reader.h"

namespace trackjoin {

// One of the two sources, and the destination track its chosen track goes to.
struct JoinedSource {
  explicit JoinedSource(ByteSource& source) : reader(source) {}

  SourceReader reader;
  mkvparser::EBMLHeader header;
  std::unique_ptr<mkvparser::Segment> segment;
  // The segment's clusters, loaded before the copy or as it goes.
  std::optional<ClusterLoader> loader;
  // How the chosen source track stores its frames.
  FrameEncoding encoding;
  // TrackNumber of the chosen source track; -1 when there is none.
  int64_t match = -1;
  // Destination track number; 0 when none was made.
  uint64_t output_track = 0;
  // Added to the time of each of its frames: the join's offset, on the
  // track that it moves later.
  uint64_t shift_ns = 0;
};

struct JoinState {
  JoinState(ByteSource& video_source, ByteSource& audio_source, Destination& destination_, const JoinOptions& options)
      : video(video_source),
        audio(audio_source),
        destination(destination_),
        writer(destination_),
        progress(options.progress) {
    // Unsigned, so that the most negative offset has its size too.
    const auto offset = static_cast<uint64_t>(options.audio_offset_ns);
    if (options.audio_offset_ns < 0) {
      video.shift_ns = 0 - offset;
    } else {
      audio.shift_ns = offset;
    }
  }

  JoinedSource video;
  JoinedSource audio;
  Destination& destination;
  DestinationWriter writer;
  JoinProgress* progress;  // may be null
  std::unique_ptr<mkvmuxer::Segment> muxer_segment;
  // Frame bytes of both sources pass through here; it only grows.
  std::unique_ptr<unsigned char[]> frame_buffer;
  int32_t frame_buffer_size = 0;
  // A block group's BlockAdditional passes through here; it only grows.
  std::unique_ptr<unsigned char[]> addition_buffer;
  int32_t addition_buffer_size = 0;
};

}  // namespace trackjoin

#endif  // TRACKJOIN_JOIN_STATE_H_
