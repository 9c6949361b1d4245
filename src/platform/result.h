// Errors as values for the platform layer and the tools: a call that can fail
// returns a Status or a Result<T> carrying a one-line message.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace vask {

class Status {
 public:
  Status() = default;  // success
  static Status Ok() { return Status(); }
  static Status Error(std::string message, int sys_error = 0) {
    Status s;
    s.failed_ = true;
    s.message_ = std::move(message);
    s.sys_error_ = sys_error;
    return s;
  }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& message() const { return message_; }
  // The operating system's error number behind the failure, or 0.
  int sys_error() const { return sys_error_; }

 private:
  bool failed_ = false;
  std::string message_;
  int sys_error_ = 0;
};

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}          // NOLINT(google-explicit-constructor)
  Result(Status status) : status_(std::move(status)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Status& status() const { return status_; }
  const std::string& message() const { return status_.message(); }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace vask
