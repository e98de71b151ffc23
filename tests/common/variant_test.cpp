/*
 * Checks that a Variant keeps its kind and value, including 64-bit integers, type codes and
 * leading-zero text, and that different string kinds compare unequal.
 */
#include "common/variant.h"

#include <gtest/gtest.h>

using tarvex::common::Variant;
using tarvex::common::VarType;

TEST(Variant, KeepsKindAndValue) {
  EXPECT_TRUE(Variant().IsEmpty());
  EXPECT_TRUE(Variant::Null().IsNull());
  EXPECT_EQ(Variant(int64_t{12345678901}).IntValue(), 12345678901);
  EXPECT_EQ(Variant::Integer(VarType::Int16, 7).TypeCode(), 2);
  EXPECT_EQ(Variant::Text("007", VarType::UnicodeString).TextValue(), "007");
  EXPECT_TRUE(Variant::DateTime(43126.5).IsDate());
  EXPECT_NE(Variant::Text("a", VarType::OleStr), Variant::Text("a", VarType::AnsiString));
}
