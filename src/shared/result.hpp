// Result<T>: a value or an AppError. Errors travel up unchanged with MV_TRY / MV_TRY_ASSIGN.
#pragma once

#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "shared/error.hpp"

namespace mirovan {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(AppError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const AppError& error() const { return std::get<1>(v_); }
  AppError take_error() { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, AppError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(AppError error) : e_(std::move(error)) {}

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const AppError& error() const { return *e_; }
  AppError take_error() { return std::move(*e_); }

 private:
  std::optional<AppError> e_;
};

using Status = Result<void>;

// Runs `work`, answering an allocation that fails inside it (a hostile file or argument can ask
// for gigabytes) with the out-of-memory error instead of letting it end the process.
template <class F>
auto catching_out_of_memory(F&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return AppError::out_of_memory();
  } catch (const std::length_error&) {
    return AppError::out_of_memory();
  }
}

}  // namespace mirovan

#define MV_CONCAT_INNER(a, b) a##b
#define MV_CONCAT(a, b) MV_CONCAT_INNER(a, b)

// Returns the error of a failed Status/Result from the enclosing function.
#define MV_TRY(expr)                                              \
  do {                                                            \
    auto mv_try_status_ = (expr);                                 \
    if (!mv_try_status_.ok()) return mv_try_status_.take_error(); \
  } while (0)

// `MV_TRY_ASSIGN(auto x, f());` declares x from a successful Result, or returns its error.
#define MV_TRY_ASSIGN(lhs, expr) MV_TRY_ASSIGN_IMPL(MV_CONCAT(mv_try_result_, __LINE__), lhs, expr)
#define MV_TRY_ASSIGN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                       \
  if (!tmp.ok()) return tmp.take_error();  \
  lhs = std::move(tmp).value()
