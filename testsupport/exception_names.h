// For tests: the exception that ended a test body, named. GoogleTest says only "Unknown C++
// exception" of a type not derived from std::exception, and of one that is, its what() without its
// type. Every test program gets a listener (exception_listener.cpp) that adds a line after such a
// failure: what the describers registered for the project's own types say (the type, its code, its
// text), else the type's name and, for a std::exception, its what().
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace zy::testsupport {

// The text of an exception it knows (it rethrows `e` to look), nothing for any other.
using ExceptionDescriber = std::function<std::optional<std::string>(const std::exception_ptr& e)>;

// Adds a describer. Returns true, so that a header can register one with an inline variable:
//   inline const bool kNamed = zy::testsupport::DescribeExceptionsOf<Fault>([](const Fault& f) { ... });
bool AddExceptionDescriber(ExceptionDescriber describe);

template <class T, class Text>
bool DescribeExceptionsOf(Text text) {
  return AddExceptionDescriber([text](const std::exception_ptr& e) -> std::optional<std::string> {
    try {
      std::rethrow_exception(e);
    } catch (const T& x) {
      return text(x);
    } catch (...) {
    }
    return std::nullopt;
  });
}

// What a registered describer says of `e`, else the name of its type and, for a std::exception, ": "
// and its what().
std::string DescribeException(const std::exception_ptr& e);

// The line the listener adds after a failure whose text is `failure`, while `e` is the exception
// being handled; nothing when the failure is not GoogleTest's report of an exception.
std::optional<std::string> ExceptionLine(const std::string& failure, const std::exception_ptr& e);

}  // namespace zy::testsupport
