// The shell's state registry: one value per type for the life of the process.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace mirovan {

class StateRegistry {
 public:
  // Registers `value` unless a value of its type is registered already; then the new one is
  // released at once and false is returned.
  template <class T>
  bool manage(std::unique_ptr<T> value) {
    std::shared_ptr<void> held(std::move(value));
    std::lock_guard lock(mutex_);
    return entries_.emplace(std::type_index(typeid(T)), std::move(held)).second;
  }

  // The registered value of type T, or null.
  template <class T>
  T* find() {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::type_index(typeid(T)));
    return it == entries_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> entries_;
};

}  // namespace mirovan
