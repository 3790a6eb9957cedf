// The outcome of one step of a run: success, or failure with the message the
// user is shown. Some failures are silent; their message is empty.
#ifndef TRACKJOIN_STATUS_H_
#define TRACKJOIN_STATUS_H_

#include <string>
#include <utility>

namespace trackjoin {

class Status {
 public:
  static Status Ok() { return Status(true, std::string()); }
  static Status Failure(std::string message) { return Status(false, std::move(message)); }
  static Status SilentFailure() { return Status(false, std::string()); }

  bool ok() const { return ok_; }
  const std::string& message() const { return message_; }

 private:
  Status(bool ok, std::string message) : ok_(ok), message_(std::move(message)) {}

  bool ok_;
  std::string message_;
};

// The message shared by every file that cannot be opened.
std::string OpenFailureMessage(const char* path);

}  // namespace trackjoin

#endif  // TRACKJOIN_STATUS_H_
