#pragma once

#include <stdexcept>
#include <string>

namespace tarvex::common {

// The root of every exception the system raises. Each class can say its own
// name, because log entries read "<class> in <method>: <message>".
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  virtual const char* ClassName() const noexcept { return "Exception"; }
  std::string Message() const { return what(); }
};

// The class name of any exception: ours say it, foreign ones are "Exception".
inline const char* ExceptionClassName(const std::exception& e) noexcept {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->ClassName();
  return "Exception";
}

}  // namespace tarvex::common

// Declares an exception class that derives from Base and reports Name as its class name.
#define TARVEX_EXCEPTION(Name, Base)                                \
  class Name : public Base {                                        \
   public:                                                          \
    using Base::Base;                                               \
    const char* ClassName() const noexcept override { return #Name; } \
  }
