#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace common {

// Why a run has no answer; the text that follows "<program>: " on standard error.
struct failure {
  std::string message;
};

// The answer of a computation, or the failure that stands in its place.
template <class T>
class result {
 public:
  result(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  result(failure why) : state_(std::in_place_index<1>, std::move(why)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  const T& value() const { return std::get<0>(state_); }
  T& value() { return std::get<0>(state_); }
  const std::string& error() const { return std::get<1>(state_).message; }

 private:
  std::variant<T, failure> state_;
};

// A step that has no value of its own: done, or the failure that stopped it.
template <>
class result<void> {
 public:
  result() = default;
  result(failure why) : why_(std::move(why)) {}  // NOLINT: implicit by design

  bool ok() const { return !why_.has_value(); }
  const std::string& error() const { return why_->message; }

 private:
  std::optional<failure> why_;
};

}  // namespace common
