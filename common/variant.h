#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tarvex::common {

// The variant type codes the system tells apart; the numbers are the stored codes
// (TextToVariant takes them, attribute metadata keeps them).
enum class VarType : uint16_t {
  Empty = 0,
  Null = 1,
  Int16 = 2,
  Int32 = 3,
  Single = 4,
  Double = 5,
  Currency = 6,
  Date = 7,
  OleStr = 8,
  Boolean = 11,
  Int8 = 16,
  UInt8 = 17,
  UInt16 = 18,
  UInt32 = 19,
  Int64 = 20,
  UInt64 = 21,
  AnsiString = 256,     // single-byte (CP1252) text
  UnicodeString = 258,  // native text
};

// A date-time: days since 1899-12-30, local time, fraction = time of day.
using TDateTime = double;

// One record value. Integers keep their exact value, texts keep their bytes,
// and the type code says which kind the value was read or stored as.
class Variant {
 public:
  Variant() = default;  // Empty
  Variant(int32_t v) : type_(VarType::Int32), value_(int64_t{v}) {}
  Variant(int64_t v) : type_(VarType::Int64), value_(v) {}
  Variant(double v) : type_(VarType::Double), value_(v) {}
  Variant(bool v) : type_(VarType::Boolean), value_(v) {}
  Variant(const char* s) : type_(VarType::AnsiString), value_(std::string(s)) {}
  Variant(std::string s) : type_(VarType::AnsiString), value_(std::move(s)) {}
  Variant(const Variant&) = default;
  Variant(Variant&&) = default;
  Variant& operator=(const Variant&) = default;
  // GCC 12 at -O3, inlining `v = Variant(number)`, follows std::variant's move
  // into the text alternative the number cannot hold and reports that text as
  // maybe uninitialised (in basic_string.h); the move is std::variant's own.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  Variant& operator=(Variant&&) = default;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  static Variant Null();
  static Variant Integer(VarType kind, int64_t v);   // any of the integer kinds
  static Variant Float(VarType kind, double v);      // Single, Double or Currency
  static Variant Text(std::string s, VarType kind);  // OleStr, AnsiString or UnicodeString
  static Variant DateTime(TDateTime d);

  VarType Type() const { return type_; }
  uint16_t TypeCode() const { return static_cast<uint16_t>(type_); }

  bool IsEmpty() const { return type_ == VarType::Empty; }
  bool IsNull() const { return type_ == VarType::Null; }
  bool IsNullOrEmpty() const { return IsEmpty() || IsNull(); }
  bool IsInteger() const;
  bool IsFloat() const;  // Single, Double, Currency
  bool IsDate() const { return type_ == VarType::Date; }
  bool IsBoolean() const { return type_ == VarType::Boolean; }
  bool IsText() const;  // OleStr, AnsiString, UnicodeString

  // Raw accessors; each is valid for its own kinds and gives 0 / false / "" otherwise.
  int64_t IntValue() const;
  double FloatValue() const;  // floats and dates; integers widened
  bool BoolValue() const;
  const std::string& TextValue() const;

  bool operator==(const Variant& other) const = default;

 private:
  VarType type_ = VarType::Empty;
  std::variant<std::monostate, int64_t, double, bool, std::string> value_;
};

}  // namespace tarvex::common
