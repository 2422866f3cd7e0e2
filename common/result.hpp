#pragma once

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
  const std::string& error() const { return std::get<1>(state_).message; }

 private:
  std::variant<T, failure> state_;
};

}  // namespace common
