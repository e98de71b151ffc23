#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"

namespace tarvex::server {

// A list of named entries in the order they were added, as the configuration
// keeps its users, devices and processors: names compare without regard to
// letter case, the list is not sorted and may hold a name twice (the first one
// is found). The list owns its entries; copying it copies them.
template <class T>
class TNamedList {
 public:
  struct Entry {
    std::string Name;
    T Object;
    bool operator==(const Entry&) const = default;
  };

  T& Add(std::string AName, T AObject) {
    FItems.push_back({std::move(AName), std::move(AObject)});
    return FItems.back().Object;
  }

  // The position of the first entry of that name, or -1.
  int IndexOf(std::string_view AName) const {
    for (std::size_t i = 0; i < FItems.size(); ++i)
      if (common::SameText(FItems[i].Name, AName)) return static_cast<int>(i);
    return -1;
  }

  const T* Find(std::string_view AName) const {
    int index = IndexOf(AName);
    return index < 0 ? nullptr : &FItems[static_cast<std::size_t>(index)].Object;
  }
  T* Find(std::string_view AName) {
    int index = IndexOf(AName);
    return index < 0 ? nullptr : &FItems[static_cast<std::size_t>(index)].Object;
  }

  std::size_t Count() const { return FItems.size(); }
  bool Empty() const { return FItems.empty(); }
  const std::string& Name(std::size_t AIndex) const { return FItems.at(AIndex).Name; }
  const T& Object(std::size_t AIndex) const { return FItems.at(AIndex).Object; }
  T& Object(std::size_t AIndex) { return FItems.at(AIndex).Object; }
  void Delete(std::size_t AIndex) { FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(AIndex)); }
  void Clear() { FItems.clear(); }

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  auto begin() { return FItems.begin(); }
  auto end() { return FItems.end(); }

  bool operator==(const TNamedList&) const = default;

 private:
  std::vector<Entry> FItems;
};

}  // namespace tarvex::server
