#pragma once

#include "common/serializer.h"

namespace tarvex::common {

// Reads a JSON body: a top-level object whose first array-valued member holds
// the records, each an object of members. Strings arrive with their escapes
// resolved, numbers as the text written, true and false as Booleans, nested
// arrays and objects as their JSON text; null and any other value raise
// ESerializerSyntaxError "Invalid character "<c>" at position <offset>".
class TJSONDeserializer : public TStringDeserializer {
 public:
  TJSONDeserializer(std::istream& AStream, std::string APluralName, std::string ASingularName);

  void First() override;
  void Next() override;
  void GetNameAndValue(std::string& AName, Variant& AValue) override;
  bool EndOfRecord() override;
  bool EndOfCollection() override;
  void RequireWholeBody() override;

 private:
  void SkipBlanks();
  // Moves into the record at the read position, or ends the collection at "]"
  // or at the end of the body.
  void EnterRecord();
  // The read position is at the opening quote; resolves escapes.
  std::string ReadString();
  // A number or a word such as true, read up to the next delimiter.
  std::string ReadWord();
  // A nested array or object, as written.
  std::string ReadNested();
  void SkipValue();
  [[noreturn]] void RaiseMisplaced(size_t APosition) const;

  bool FInCollection = false;
  // What follows the records, for RequireWholeBody: nothing read (an empty body or a
  // walk not ended), the rest of the body object after "]" or after its "}", or
  // nothing at all where more must follow.
  enum class TRest { Whole, AfterArray, AfterObject, Cut };
  TRest FRest = TRest::Whole;
  size_t FRestAt = 0;
};

}  // namespace tarvex::common
