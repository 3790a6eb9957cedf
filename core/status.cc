/*
 * Formats the open-failure text around the caller's path.
 */
#include "status.h"

namespace trackjoin {

std::string OpenFailureMessage(const char* path) {
  // Appending a null pointer to a std::string is undefined.
  const char* const shown = path != nullptr ? path : "(null)";
  std::string message = "\n ";
  message += shown;
  message += " is invalid or error while opening.\n";
  return message;
}

}  // namespace trackjoin
