// The outcome of one step of a run: success, or failure with the message the
// user is shown and a code that says what failed, for callers that act on it
// (the web package). Some failures are silent; their message is empty. A
// failure of the system's files also carries the system's reason (errno's,
// GetLastError's, Node's), which the command line does not show and the web
// package adds to its message.
#ifndef TRACKJOIN_STATUS_H_
#define TRACKJOIN_STATUS_H_

#include <string>
#include <utility>

namespace trackjoin {

// Stable: the web package names them by their number.
enum class StatusCode {
  kOk = 0,
  kVideoUnreadable = 1,  // the video source cannot be opened
  kAudioUnreadable = 2,
  kVideoNotWebm = 3,  // no EBML header
  kAudioNotWebm = 4,
  kVideoDamaged = 5,  // its segment, a cluster or a block cannot be read
  kAudioDamaged = 6,
  kVideoTrackUnsupported = 7,  // the chosen track cannot be copied
  kAudioTrackUnsupported = 8,
  kTimeOutOfRange = 9,    // a block time beyond 64 bits of nanoseconds
  kFrameRefused = 10,     // the muxer refuses a frame
  kFrameUnreadable = 11,  // a frame's bytes cannot be read (silent)
  kNoTracks = 12,         // neither source has its track: nothing to join
  kOutputFailed = 13,     // the destination cannot be opened, written or finalized
  // A step of the files' Env (env.h); the run reports it under one of the
  // codes above.
  kFileAbsent = 14,  // the path names nothing
  kNameTaken = 15,   // a file to be made is there already
  kSystemFailed = 16,
};

class Status {
 public:
  static Status Ok() { return Status(StatusCode::kOk, std::string()); }
  static Status Failure(StatusCode code, std::string message) { return Status(code, std::move(message)); }
  static Status SilentFailure(StatusCode code) { return Status(code, std::string()); }
  static Status SystemFailure(StatusCode code, std::string reason) {
    Status status(code, std::string());
    status.reason_ = std::move(reason);
    return status;
  }

  bool ok() const { return code_ == StatusCode::kOk; }
  StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }
  // The system's reason, or empty.
  const std::string& reason() const { return reason_; }
  // The same failure, under another code.
  Status WithCode(StatusCode code) const { return Reported(code, message_); }
  // The same failure, under another code and message: the reason stays.
  Status Reported(StatusCode code, std::string message) const {
    Status status(code, std::move(message));
    status.reason_ = reason_;
    return status;
  }

 private:
  Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}

  StatusCode code_;
  std::string message_;
  std::string reason_;
};

// The message shared by every file that cannot be opened.
std::string OpenFailureMessage(const char* path);

}  // namespace trackjoin

#endif  // TRACKJOIN_STATUS_H_
