#pragma once

#include "common/serializer.h"

namespace tarvex::common {

// Reads an XML body: a root element whose child elements are the records, each
// record's child elements its fields. A field's name is the value of the first
// attribute of its start tag (the client writes it as id="..."), its value the
// element's text with entity and character references resolved. Blank text
// between elements, comments and processing instructions are passed over.
class TXMLDeserializer : public TStringDeserializer {
 public:
  TXMLDeserializer(std::istream& AStream, std::string APluralName, std::string ASingularName);

  void First() override;
  void Next() override;
  void GetNameAndValue(std::string& AName, Variant& AValue) override;
  bool EndOfRecord() override;
  bool EndOfCollection() override;
  void RequireWholeBody() override;

 private:
  struct Tag {
    size_t position = 0;
    bool endTag = false;
    bool selfClosing = false;
    std::string_view name;
    std::string firstAttributeValue;
  };

  // Passes over blanks, comments, processing instructions and declarations.
  void SkipMisc();
  // Reads the tag at the read position.
  Tag ReadTag();
  // Moves into the record at the read position, or ends the collection at the
  // root's end tag or the end of the body.
  void EnterRecord();
  // Reads the end tag at the read position; raises ESerializerSyntaxError
  // unless it closes the element AName.
  void ReadEndTag(std::string_view AName);
  // The name of the end tag at the read position, without reading it.
  std::string_view PeekEndTagName() const;

  std::string_view FRootName;
  std::string_view FRecordName;
  bool FEndOfCollection = true;
  // The current record has no further field.
  bool FEndOfRow = true;
  // The current record's end tag is still to be read.
  bool FRecordOpen = false;
  // Where the root's end tag (or its self-closing tag) ends; npos while it is unread.
  size_t FRootClosedAt = std::string_view::npos;
};

}  // namespace tarvex::common
