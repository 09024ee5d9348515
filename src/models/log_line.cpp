#include "models/log_line.h"

namespace anvilo {

std::string_view tag(LogStream stream) {
  switch (stream) {
    case LogStream::stdErr:
      return "err";
    case LogStream::system:
      return "av";
    case LogStream::stdOut:
      break;
  }
  return "out";
}

LogStream logStreamFromTag(std::string_view tag) {
  if (tag == "err") return LogStream::stdErr;
  if (tag == "av") return LogStream::system;
  return LogStream::stdOut;
}

}  // namespace anvilo
