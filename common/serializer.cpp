/*
 * Implements the shared parts of the record readers and writers and the two format registries.
 * TStringDeserializer reads nothing through the stream itself: it takes a view of the string
 * buffer's contents once, at construction, and walks that view by FPosition, so the buffer must
 * not change afterwards. Each factory keeps its (name, class) pairs in a vector under a mutex.
 * Creation looks up the first matching name under the lock and calls the class function after the
 * lock is released.
 */
#include "common/serializer.h"

#include <sstream>

#include "common/variant_utils.h"

namespace tarvex::common {

TDeserializer::TDeserializer(std::istream& AStream, std::string APluralName, std::string ASingularName)
    : FStream(AStream), FPluralName(std::move(APluralName)), FSingularName(std::move(ASingularName)) {}

TStringDeserializer::TStringDeserializer(std::istream& AStream, std::string APluralName,
                                         std::string ASingularName, std::string_view AFormatName)
    : TDeserializer(AStream, std::move(APluralName), std::move(ASingularName)) {
  // Only a stream over a std::stringbuf qualifies, because the body is taken as a view of that
  // buffer instead of being read through the stream.
  auto* buffer = dynamic_cast<std::stringbuf*>(AStream.rdbuf());
  if (buffer == nullptr) throw Exception(std::string(AFormatName) + " serializer requires a TStringStream");
  FData = buffer->view();
}

char TStringDeserializer::ReadChar() {
  // At the end of the body FCurrChar keeps the last byte read and is returned again, so a loop
  // over ReadChar must test EndOfStream itself.
  if (!EndOfStream()) FCurrChar = FData[FPosition++];
  return FCurrChar;
}

bool TStringDeserializer::SkipTo(std::string_view ASet) {
  while (!EndOfStream())
    if (ASet.find(ReadChar()) != std::string_view::npos) return true;
  return false;
}

void TStringDeserializer::RaiseInvalidCharacter(size_t APosition) const {
  // A position at or past the end has no character to show, so it is reported as an unexpected end
  // instead.
  if (APosition >= FData.size()) RaiseUnexpectedEnd();
  throw ESerializerSyntaxError("Invalid character \"" + std::string(1, FData[APosition]) + "\" at position " +
                               std::to_string(APosition));
}

void TStringDeserializer::RaiseUnexpectedEnd() const {
  throw ESerializerSyntaxError("Unexpected end of data at position " + std::to_string(FData.size()));
}

TSerializer::TSerializer(std::ostream& AStream, std::string APluralName, std::string ASingularName)
    : FStream(AStream), FPluralName(std::move(APluralName)), FSingularName(std::move(ASingularName)) {}

std::string TSerializer::ValueText(const Variant& AValue) {
  return VariantToText(AValue);
}

namespace {

// The class registered first for a type; nullptr when there is none.
template <typename TEntry>
decltype(TEntry::FClass) FindRegisteredClass(std::mutex& ALock, const std::vector<TEntry>& AEntries,
                                             std::string_view AType) {
  std::lock_guard lock(ALock);
  for (const auto& entry : AEntries)
    if (entry.FType == AType) return entry.FClass;
  return nullptr;
}

}  // namespace

void TDeserializerFactory::RegisterDeserializer(const std::string& AType, TDeserializerClass AClass) {
  std::lock_guard lock(FLock);
  FEntries.push_back({AType, AClass});
}

std::unique_ptr<TDeserializer> TDeserializerFactory::CreateDeserializer(
    std::string_view AType, std::istream& AStream, const std::string& APluralName,
    const std::string& ASingularName) const {
  const auto found = FindRegisteredClass(FLock, FEntries, AType);
  // An unregistered name gives a null pointer, not an exception.
  return found ? found(AStream, APluralName, ASingularName) : nullptr;
}

void TSerializerFactory::RegisterSerializer(const std::string& AType, TSerializerClass AClass) {
  std::lock_guard lock(FLock);
  FEntries.push_back({AType, AClass});
}

std::unique_ptr<TSerializer> TSerializerFactory::CreateSerializer(std::string_view AType,
                                                                  std::ostream& AStream,
                                                                  const std::string& APluralName,
                                                                  const std::string& ASingularName) const {
  const auto found = FindRegisteredClass(FLock, FEntries, AType);
  return found ? found(AStream, APluralName, ASingularName) : nullptr;
}

}  // namespace tarvex::common
