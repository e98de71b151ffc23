/*
 * Parses an XML body held in FData by moving the shared read position FPosition forward through
 * it, one tag or run of text at a time. First reads the root's start tag and calls EnterRecord,
 * which opens the first record. The caller then alternates EndOfRecord and GetNameAndValue to read
 * that record's fields, and Next finishes the record and enters the next one. FRootName,
 * FRecordName and FRootClosedAt keep what was opened and where the root closed, so that
 * RequireWholeBody can afterwards check for one root of the expected name with nothing after it.
 */
#include "common/xml_deserializer.h"

#include "common/serializer_text.h"

namespace tarvex::common {

namespace {

// Only these four characters count as blank; any other character between elements is content.
bool IsXMLBlank(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

TXMLDeserializer::TXMLDeserializer(std::istream& AStream, std::string APluralName, std::string ASingularName)
    : TStringDeserializer(AStream, std::move(APluralName), std::move(ASingularName), "XML") {}

void TXMLDeserializer::SkipMisc() {
  // Comments, processing instructions and declarations may follow each other with blanks between
  // them, so skipping repeats until none is left.
  for (;;) {
    while (IsXMLBlank(Peek())) ++FPosition;
    std::string_view terminator;
    if (LookingAt("<!--"))
      terminator = "-->";
    else if (LookingAt("<?"))
      terminator = "?>";
    else if (LookingAt("<!") && !LookingAt("<![CDATA["))
      terminator = ">";
    else
      return;
    size_t end = FData.find(terminator, FPosition + 2);
    // An unterminated comment, instruction or declaration raises the unexpected-end error.
    if (end == std::string_view::npos) RaiseUnexpectedEnd();
    FPosition = end + terminator.size();
  }
}

// In <f id="Qty" x='1'>, the name is "f" and firstAttributeValue is "Qty"; later attributes are
// only checked for their form.
TXMLDeserializer::Tag TXMLDeserializer::ReadTag() {
  Tag tag;
  tag.position = FPosition;
  if (Peek() != '<') RaiseInvalidCharacter(FPosition);
  ++FPosition;
  if (Peek() == '/') {
    tag.endTag = true;
    ++FPosition;
  }
  auto atNameEnd = [this] {
    int c = Peek();
    return c == -1 || IsXMLBlank(c) || c == '/' || c == '>' || c == '=';
  };
  size_t nameStart = FPosition;
  while (!atNameEnd()) ++FPosition;
  // An empty name, as in "<>" or "< a>", raises.
  if (FPosition == nameStart) RaiseInvalidCharacter(FPosition);
  tag.name = FData.substr(nameStart, FPosition - nameStart);
  bool firstAttribute = true;
  for (;;) {
    while (IsXMLBlank(Peek())) ++FPosition;
    int c = Peek();
    if (c == -1) RaiseUnexpectedEnd();
    if (c == '>') {
      ++FPosition;
      return tag;
    }
    if (c == '/' && !tag.endTag) {
      if (Peek(1) != '>') RaiseInvalidCharacter(FPosition + 1);
      FPosition += 2;
      tag.selfClosing = true;
      return tag;
    }
    // End tags take no attributes, so "</a b>" raises at the b.
    if (tag.endTag) RaiseInvalidCharacter(FPosition);
    // An attribute: name = value, the value in double or single quotes.
    size_t attrStart = FPosition;
    while (!atNameEnd()) ++FPosition;
    if (FPosition == attrStart) RaiseInvalidCharacter(FPosition);
    while (IsXMLBlank(Peek())) ++FPosition;
    if (Peek() != '=') RaiseInvalidCharacter(FPosition);
    ++FPosition;
    while (IsXMLBlank(Peek())) ++FPosition;
    int quote = Peek();
    if (quote != '"' && quote != '\'') RaiseInvalidCharacter(FPosition);
    // The value ends at the next quote of the same kind, so the other kind may appear inside it:
    // id="it's".
    size_t valueEnd = FData.find(static_cast<char>(quote), FPosition + 1);
    if (valueEnd == std::string_view::npos) RaiseUnexpectedEnd();
    if (firstAttribute)
      tag.firstAttributeValue = DecodeXMLEntities(FData.substr(FPosition + 1, valueEnd - FPosition - 1), FUtf8);
    firstAttribute = false;
    FPosition = valueEnd + 1;
  }
}

std::string_view TXMLDeserializer::PeekEndTagName() const {
  size_t end = FPosition + 2;
  while (end < FData.size() && !IsXMLBlank(static_cast<unsigned char>(FData[end])) && FData[end] != '>') ++end;
  // Expects the read position at "</"; the name runs to the first blank or '>' and FPosition does
  // not move.
  return FData.substr(FPosition + 2, end - FPosition - 2);
}

void TXMLDeserializer::ReadEndTag(std::string_view AName) {
  // The start of the tag is kept so that the error names where the wrong end tag begins.
  const size_t position = FPosition;
  Tag tag = ReadTag();
  // An end tag that closes another element than the open one: the body is
  // not what its writer meant, and none of it may be stored.
  if (!tag.endTag || tag.name != AName)
    throw ESerializerSyntaxError("The end tag at position " + std::to_string(position) + " does not close <" +
                                 std::string(AName) + ">");
}

void TXMLDeserializer::First() {
  // Resets all state, so First can be called again to read the body from its start.
  FPosition = 0;
  FEndOfCollection = true;
  FEndOfRow = true;
  FRecordOpen = false;
  FRootName = {};
  FRootClosedAt = std::string_view::npos;
  SkipMisc();
  // A body of only blanks and comments leaves FRootName empty, which RequireWholeBody accepts.
  if (EndOfStream()) return;  // an empty body holds no records
  Tag root = ReadTag();
  if (root.endTag) RaiseInvalidCharacter(root.position + 1);
  FRootName = root.name;
  // A self-closing root such as <Items/> holds no records; the collection stays ended.
  if (root.selfClosing) {
    FRootClosedAt = FPosition;
    return;
  }
  FEndOfCollection = false;
  EnterRecord();
}

void TXMLDeserializer::EnterRecord() {
  SkipMisc();
  // If the body stops here without the root's end tag, FRootClosedAt stays npos and
  // RequireWholeBody raises later.
  if (EndOfStream() || LookingAt("</")) {
    // The root's end tag, or a body that ends after a whole record.
    if (!EndOfStream()) {
      ReadEndTag(FRootName);
      FRootClosedAt = FPosition;
    }
    FEndOfCollection = true;
    FEndOfRow = true;
    return;
  }
  Tag record = ReadTag();
  if (record.endTag) RaiseInvalidCharacter(record.position + 1);
  FRecordName = record.name;
  // A self-closing record such as <Item/> has no fields and no end tag to read.
  FEndOfRow = record.selfClosing;
  FRecordOpen = !record.selfClosing;
}

bool TXMLDeserializer::EndOfRecord() {
  if (FEndOfCollection || FEndOfRow) return true;
  SkipMisc();
  if (EndOfStream()) RaiseUnexpectedEnd();
  if (LookingAt("</")) {
    // A matching end tag is left unread for Next; a different name is read only so that ReadEndTag
    // raises.
    if (PeekEndTagName() != FRecordName) ReadEndTag(FRecordName);
    FEndOfRow = true;
  }
  return FEndOfRow;
}

bool TXMLDeserializer::EndOfCollection() {
  return FEndOfCollection;
}

// Expects EndOfRecord to be false. For <f id="Qty">1<![CDATA[<2>]]>&amp;</f>, the name is "Qty"
// and the value is "1<2>&": CDATA text is taken raw and other text has its entities decoded.
void TXMLDeserializer::GetNameAndValue(std::string& AName, Variant& AValue) {
  SkipMisc();
  Tag field = ReadTag();
  if (field.endTag) RaiseInvalidCharacter(field.position + 1);
  std::string value;
  if (!field.selfClosing) {
    // Text and CDATA sections up to the field's end tag; a nested element is
    // not a field value.
    for (;;) {
      if (EndOfStream()) RaiseUnexpectedEnd();
      if (LookingAt("<![CDATA[")) {
        // The 9 is the length of "<![CDATA[".
        size_t end = FData.find("]]>", FPosition + 9);
        if (end == std::string_view::npos) RaiseUnexpectedEnd();
        value.append(FData.substr(FPosition + 9, end - FPosition - 9));
        FPosition = end + 3;
      } else if (LookingAt("<!--")) {
        size_t end = FData.find("-->", FPosition + 4);
        if (end == std::string_view::npos) RaiseUnexpectedEnd();
        FPosition = end + 3;
      } else if (LookingAt("</")) {
        ReadEndTag(field.name);
        break;
      } else if (Peek() == '<') {
        RaiseInvalidCharacter(FPosition);
      } else {
        size_t end = FData.find('<', FPosition);
        // Text with no '<' after it means the body ended inside the field.
        if (end == std::string_view::npos) RaiseUnexpectedEnd();
        value += DecodeXMLEntities(FData.substr(FPosition, end - FPosition), FUtf8);
        FPosition = end;
      }
    }
  }
  // A field tag without attributes gives an empty name; a self-closing field gives an empty text
  // value.
  AName = std::move(field.firstAttributeValue);
  AValue = Variant(std::move(value));
}

// A caller that stores the records takes one root, the resource's collection (or
// the test client's Tabs), and nothing after it: records of a second root or of
// another resource would be stored where the client did not mean them.
void TXMLDeserializer::RequireWholeBody() {
  if (FRootName.empty()) return;
  if (FRootClosedAt == std::string_view::npos) RaiseUnexpectedEnd();
  if (!FPluralName.empty() && FRootName != FPluralName && FRootName != "Tabs")
    throw ESerializerSyntaxError("The root element <" + std::string(FRootName) + "> is not <" + FPluralName +
                                 "> (nor the test client's <Tabs>)");
  // Goes back to just after the root, however far the records were read, so any text after the
  // root is examined.
  FPosition = FRootClosedAt;
  SkipMisc();
  if (EndOfStream()) return;
  if (Peek() == '<')
    throw ESerializerSyntaxError("A second root element at position " + std::to_string(FPosition) +
                                 " (a body holds one)");
  throw ESerializerSyntaxError("Text after the root element at position " + std::to_string(FPosition));
}

void TXMLDeserializer::Next() {
  if (FEndOfCollection) return;
  std::string name;
  Variant value;
  while (!EndOfRecord()) GetNameAndValue(name, value);
  // Self-closing records have no end tag to read.
  if (FRecordOpen) {
    SkipMisc();
    ReadEndTag(FRecordName);
    FRecordOpen = false;
  }
  EnterRecord();
}

}  // namespace tarvex::common
