// The core's Join for trackjoin.js, and its Describe of one source: the
// sources are read and the destination written through functions that the
// module imports from JavaScript, which keeps the bytes (Blobs, buffers,
// files) outside the WebAssembly memory.
#include <cstddef>
#include <cstdio>
#include <string>

#include "describe.h"
#include "join.h"

namespace {

// Imported from trackjoin.js. Positions travel as doubles: exact up to 2^53,
// far beyond any file.
extern "C" {
__attribute__((import_module("trackjoin"), import_name("source_size"))) double SourceSize(int source);
__attribute__((import_module("trackjoin"), import_name("source_complete"))) int SourceComplete(int source);
// Waits (through JS Promise Integration) for a recording under way to grow:
// 0 when it was complete already.
__attribute__((import_module("trackjoin"), import_name("source_await_growth"))) int SourceAwaitGrowth(int source);
__attribute__((import_module("trackjoin"), import_name("source_read"))) int SourceRead(int source, double position,
                                                                                       unsigned char* buffer,
                                                                                       long length);
__attribute__((import_module("trackjoin"), import_name("destination_write"))) int DestinationWrite(
    double position, const unsigned char* data, size_t length);
__attribute__((import_module("trackjoin"), import_name("joined_until"))) void JoinedUntil(double time_ns,
                                                                                          double video_ns,
                                                                                          double audio_ns);
}

// A source as trackjoin.js holds it: a Blob or bytes, whole, or a recording
// under way, which grows as its chunks come.
class ImportedSource : public trackjoin::ByteSource {
 public:
  explicit ImportedSource(int source) : source_(source) {}
  long long Size() const override { return static_cast<long long>(SourceSize(source_)); }
  bool Complete() const override { return SourceComplete(source_) != 0; }
  bool AwaitGrowth() override { return SourceAwaitGrowth(source_) != 0; }
  bool ReadAt(long long position, long length, unsigned char* buffer) override {
    return SourceRead(source_, static_cast<double>(position), buffer, length) == 0;
  }

 private:
  const int source_;
};

class ImportedProgress : public trackjoin::JoinProgress {
 public:
  void JoinedUntil(long long time_ns, long long video_ns, long long audio_ns) override {
    ::JoinedUntil(static_cast<double>(time_ns), static_cast<double>(video_ns), static_cast<double>(audio_ns));
  }
};

// What the muxer writes goes out at once; trackjoin.js keeps it, and makes
// the output only once the join has committed.
class ImportedDestination : public trackjoin::Destination {
 public:
  trackjoin::Status Open() override { return trackjoin::Status::Ok(); }
  trackjoin::Status WriteAt(long long position, const unsigned char* data, size_t length) override {
    if (DestinationWrite(static_cast<double>(position), data, length) != 0)
      return trackjoin::Status::SilentFailure(trackjoin::StatusCode::kOutputFailed);
    return trackjoin::Status::Ok();
  }
  trackjoin::Status Commit() override { return trackjoin::Status::Ok(); }
};

std::string g_message;

// |text| as a JSON string. A codec ID is ASCII by rule, but the file says
// what it says: any other byte is given as the character of its value.
std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (const char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      json += character;
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
    json += escaped;
  }
  return json + "\"";
}

std::string JsonTrack(const trackjoin::TrackDescription& track, bool is_video) {
  if (!track.present) return "null";
  char figures[96];
  if (is_video) {
    std::snprintf(figures, sizeof figures, "\"width\":%lld,\"height\":%lld", static_cast<long long>(track.width),
                  static_cast<long long>(track.height));
  } else {
    std::snprintf(figures, sizeof figures, "\"sampleRate\":%.17g,\"channels\":%lld", track.sample_rate,
                  static_cast<long long>(track.channels));
  }
  return "{\"codecId\":" + JsonString(track.codec_id) + "," + figures + "}";
}

}  // namespace

// The join's StatusCode: 0 when the join is whole; otherwise what failed,
// with the command line's message (which may be empty). |audio_offset_ns|
// comes from JavaScript as a BigInt.
extern "C" __attribute__((export_name("trackjoin_join"))) int TrackjoinJoin(long long audio_offset_ns) {
  ImportedSource video(0);
  ImportedSource audio(1);
  ImportedDestination destination;
  ImportedProgress progress;
  trackjoin::JoinOptions options;
  options.audio_offset_ns = audio_offset_ns;
  options.progress = &progress;
  const trackjoin::Status status = trackjoin::Join(video, audio, destination, options);
  g_message = status.message();
  return static_cast<int>(status.code());
}

extern "C" __attribute__((export_name("trackjoin_message"))) const char* TrackjoinMessage() { return g_message.data(); }

extern "C" __attribute__((export_name("trackjoin_message_length"))) size_t TrackjoinMessageLength() {
  return g_message.size();
}

// Describes source 0: 0 with the description as JSON in the message
// ({ video, audio, durationNs }), 1 for a source that is not WebM, 2 for
// one that is damaged.
extern "C" __attribute__((export_name("trackjoin_describe"))) int TrackjoinDescribe() {
  ImportedSource source(0);
  trackjoin::SourceDescription description;
  const trackjoin::DescribeOutcome outcome = trackjoin::Describe(source, description);
  g_message = "{\"video\":" + JsonTrack(description.video, true) + ",\"audio\":" + JsonTrack(description.audio, false) +
              ",\"durationNs\":" + std::to_string(description.duration_ns) + "}";
  return static_cast<int>(outcome);
}
