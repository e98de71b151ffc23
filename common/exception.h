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

// Declares an exception class that derives from Base and reports Name as its
// class name. Base may be a qualified name (common::Exception): the constructors
// are inherited through a member alias, which a qualified name cannot spell.
#define TARVEX_EXCEPTION(Name, Base)                                  \
  class Name : public Base {                                          \
    using TarvexBaseClass = Base;                                     \
                                                                      \
   public:                                                            \
    using TarvexBaseClass::TarvexBaseClass;                           \
    const char* ClassName() const noexcept override { return #Name; } \
  }

namespace tarvex::common {

// Exceptions of this family leave a script run and reach its host (the REST
// worker or the script server) instead of ending as a script error. Data access
// raises them too, so the root lives here.
TARVEX_EXCEPTION(EScriptingPassthroughException, Exception);

}  // namespace tarvex::common
