/*
 * A Variant holds a type code plus one stored alternative. Each factory builds a value through the
 * constructor for its C++ type and then overwrites the code, so several kinds share one
 * alternative; an Int16 and an Int64 both store int64_t. The Is… tests read the code, while the
 * …Value accessors read the stored alternative.
 */
#include "common/variant.h"

namespace tarvex::common {

// Null stores the same empty alternative as Empty; only the type code tells them apart.
Variant Variant::Null() {
  Variant v;
  v.type_ = VarType::Null;
  return v;
}

// The kind is not checked; the caller must pass an integer kind.
Variant Variant::Integer(VarType kind, int64_t value) {
  Variant v(value);
  v.type_ = kind;
  return v;
}

Variant Variant::Float(VarType kind, double value) {
  Variant v(value);
  v.type_ = kind;
  return v;
}

Variant Variant::Text(std::string s, VarType kind) {
  Variant v(std::move(s));
  v.type_ = kind;
  return v;
}

Variant Variant::DateTime(TDateTime d) {
  Variant v(d);
  v.type_ = VarType::Date;
  return v;
}

bool Variant::IsInteger() const {
  switch (type_) {
    case VarType::Int16:
    case VarType::Int32:
    case VarType::Int8:
    case VarType::UInt8:
    case VarType::UInt16:
    case VarType::UInt32:
    case VarType::Int64:
    case VarType::UInt64:
      return true;
    default:
      return false;
  }
}

bool Variant::IsFloat() const {
  return type_ == VarType::Single || type_ == VarType::Double || type_ == VarType::Currency;
}

bool Variant::IsText() const {
  return type_ == VarType::OleStr || type_ == VarType::AnsiString || type_ == VarType::UnicodeString;
}

int64_t Variant::IntValue() const {
  if (auto* i = std::get_if<int64_t>(&value_)) return *i;
  // A stored true reads as -1 and false as 0.
  if (auto* b = std::get_if<bool>(&value_)) return *b ? -1 : 0;
  return 0;
}

double Variant::FloatValue() const {
  if (auto* d = std::get_if<double>(&value_)) return *d;
  if (auto* i = std::get_if<int64_t>(&value_)) return static_cast<double>(*i);
  return 0.0;
}

bool Variant::BoolValue() const {
  if (auto* b = std::get_if<bool>(&value_)) return *b;
  if (auto* i = std::get_if<int64_t>(&value_)) return *i != 0;
  return false;
}

const std::string& Variant::TextValue() const {
  // The static empty string lets a reference be returned for values that hold no text.
  static const std::string kEmpty;
  if (auto* s = std::get_if<std::string>(&value_)) return *s;
  return kEmpty;
}

}  // namespace tarvex::common
