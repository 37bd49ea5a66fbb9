// Events to the front end, and the application handle that carries them to any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shared/result.hpp"

namespace mirovan {

// Delivers an event to every window's front end and every listener. Callable from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual Status emit(std::string_view event, std::string_view payload_json) = 0;
};

// What a command that emits events receives from the shell. Cheap to copy; a copy may live on
// another thread for as long as it likes.
struct AppHandle {
  std::shared_ptr<EventSink> events;

  Status emit(std::string_view event, std::string_view payload_json) const {
    if (!events) return AppError::message("no event listener");
    return events->emit(event, payload_json);
  }
};

}  // namespace mirovan
