#pragma once

#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/exception.h"
#include "common/variant.h"

// Record streams: a deserializer walks a request body and hands out, record by
// record, its (name, value) pairs; a serializer writes records in the same
// shapes. Both are created by format name ("JSON", "XML", "CSV") through the
// process-wide registries DeserializerFactory() and SerializerFactory().
//
// Reading a body:
//   auto d = DeserializerFactory().CreateDeserializer("JSON", stream, "Tabs", "Tab");
//   for (d->First(); !d->EndOfCollection(); d->Next())
//     while (!d->EndOfRecord()) d->GetNameAndValue(name, value);
namespace tarvex::common {

// A malformed body.
TARVEX_EXCEPTION(ESerializerSyntaxError, Exception);
// A misplaced character in a JSON body.
TARVEX_EXCEPTION(ESerializerException, Exception);
TARVEX_EXCEPTION(ESEInvalidCharacter, ESerializerException);

class TDeserializer {
 public:
  TDeserializer(std::istream& AStream, std::string APluralName, std::string ASingularName);
  virtual ~TDeserializer() = default;
  TDeserializer(const TDeserializer&) = delete;
  TDeserializer& operator=(const TDeserializer&) = delete;

  // Rewinds and moves to the first record.
  virtual void First() = 0;
  // Moves past the current record to the next one.
  virtual void Next() = 0;
  // Reads the current record's next pair. An empty name marks a field that has
  // none; callers skip such pairs.
  virtual void GetNameAndValue(std::string& AName, Variant& AValue) = 0;
  // True when the current record has no further pair. Raises
  // ESerializerSyntaxError when the body ends inside the record.
  virtual bool EndOfRecord() = 0;
  virtual bool EndOfCollection() = 0;
  // After a walk to the end of the collection: raises ESerializerSyntaxError when
  // the body holds more than the one collection the walk read (a second root or
  // records array, text after the body). A caller that stores the records asks;
  // the walk itself ends at the collection's end, as it always has.
  virtual void RequireWholeBody() {}

  // True when the read position is at or beyond the end of the body.
  bool EndOfStream() const { return FPosition >= FData.size(); }

  // The body is UTF-8 and its values are taken as UTF-8: escapes (JSON \u, XML
  // character references) then resolve to UTF-8, not to CP1252, and the caller
  // brings each value to the code page, refusing what it cannot keep.
  void ResolveEscapesAsUtf8(bool AUtf8) { FUtf8 = AUtf8; }
  const std::string& PluralName() const { return FPluralName; }
  const std::string& SingularName() const { return FSingularName; }

 protected:
  std::istream& FStream;  // not owned
  std::string FPluralName;
  std::string FSingularName;
  // The body's bytes (CP1252), viewed in the stream's buffer, and the read position.
  std::string_view FData;
  size_t FPosition = 0;
  bool FUtf8 = false;
};

// A deserializer over a string stream, reading the body byte by byte. The
// stream must stay alive and unchanged while the deserializer reads it.
class TStringDeserializer : public TDeserializer {
 public:
  // Raises Exception "<AFormatName> serializer requires a TStringStream" unless
  // the stream reads from a string buffer.
  TStringDeserializer(std::istream& AStream, std::string APluralName, std::string ASingularName,
                      std::string_view AFormatName);

  // Reads the next byte into FCurrChar unless the body has ended; returns FCurrChar.
  virtual char ReadChar();
  // Reads until a byte of ASet has been read or the body ends; true when
  // FCurrChar is one of ASet.
  bool SkipTo(std::string_view ASet);

 protected:
  // The byte at the read position, or -1 at the end of the body.
  int Peek(size_t ahead = 0) const {
    return FPosition + ahead < FData.size() ? static_cast<unsigned char>(FData[FPosition + ahead]) : -1;
  }
  bool LookingAt(std::string_view text) const { return FData.substr(FPosition).starts_with(text); }
  // ESerializerSyntaxError "Invalid character "<c>" at position <offset>".
  [[noreturn]] void RaiseInvalidCharacter(size_t APosition) const;
  // ESerializerSyntaxError for a body that ends where more must follow.
  [[noreturn]] void RaiseUnexpectedEnd() const;

  char FCurrChar = 0;
};

class TSerializer {
 public:
  TSerializer(std::ostream& AStream, std::string APluralName, std::string ASingularName);
  virtual ~TSerializer() = default;
  TSerializer(const TSerializer&) = delete;
  TSerializer& operator=(const TSerializer&) = delete;

  virtual void StartCollection(int AOp) = 0;
  virtual void StartRow(int AOp) = 0;
  virtual void SetNameAndValue(const std::string& AName, const Variant& AValue) = 0;
  virtual void EndRow() = 0;
  virtual void EndCollection(int AOp) = 0;

 protected:
  // The text a serializer writes for a value.
  static std::string ValueText(const Variant& AValue);

  std::ostream& FStream;  // not owned
  std::string FPluralName;
  std::string FSingularName;
};

// A class reference: creates an instance of one class with the three arguments.
using TDeserializerClass = std::unique_ptr<TDeserializer> (*)(std::istream& AStream,
                                                              const std::string& APluralName,
                                                              const std::string& ASingularName);
using TSerializerClass = std::unique_ptr<TSerializer> (*)(std::ostream& AStream,
                                                          const std::string& APluralName,
                                                          const std::string& ASingularName);

template <class T>
std::unique_ptr<TDeserializer> CreateDeserializerOf(std::istream& AStream, const std::string& APluralName,
                                                    const std::string& ASingularName) {
  return std::make_unique<T>(AStream, APluralName, ASingularName);
}
template <class T>
std::unique_ptr<TSerializer> CreateSerializerOf(std::ostream& AStream, const std::string& APluralName,
                                                const std::string& ASingularName) {
  return std::make_unique<T>(AStream, APluralName, ASingularName);
}

struct TDeserializerFactoryEntry {
  std::string FType;
  TDeserializerClass FClass;
};
struct TSerializerFactoryEntry {
  std::string FType;
  TSerializerClass FClass;
};

// Entries are kept in registration order; the first whose name equals the
// type exactly (letter case included) creates the instance. Safe to use from
// several threads.
class TDeserializerFactory {
 public:
  void RegisterDeserializer(const std::string& AType, TDeserializerClass AClass);
  // None when no entry has the name; the caller owns the result.
  std::unique_ptr<TDeserializer> CreateDeserializer(std::string_view AType, std::istream& AStream,
                                                    const std::string& APluralName,
                                                    const std::string& ASingularName) const;

 private:
  mutable std::mutex FLock;
  std::vector<TDeserializerFactoryEntry> FEntries;
};

class TSerializerFactory {
 public:
  void RegisterSerializer(const std::string& AType, TSerializerClass AClass);
  std::unique_ptr<TSerializer> CreateSerializer(std::string_view AType, std::ostream& AStream,
                                                const std::string& APluralName,
                                                const std::string& ASingularName) const;

 private:
  mutable std::mutex FLock;
  std::vector<TSerializerFactoryEntry> FEntries;
};

// The process-wide registries. The first use of either creates both and
// registers "JSON", "XML" and "CSV", in that order; they live for the whole run.
TDeserializerFactory& DeserializerFactory();
TSerializerFactory& SerializerFactory();

}  // namespace tarvex::common
