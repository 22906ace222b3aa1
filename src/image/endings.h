// The file endings the converter and varnello-pack take in and export to,
// compared exactly: letter case matters. They are the format tables'.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "image/formats.h"

namespace varnello::image {

constexpr std::size_t ending_count() {
  std::size_t count = 0;
  for (const FormatRow& row : FORMATS) count += row.endings.size();
  return count;
}

// Every row's endings, in the table's order.
inline constexpr std::array<std::string_view, ending_count()> TYPES = [] {
  std::array<std::string_view, ending_count()> types{};
  std::size_t i = 0;
  for (const FormatRow& row : FORMATS) {
    for (std::string_view ending : row.endings) types[i++] = ending;
  }
  return types;
}();

inline bool has_accepted_ending(std::string_view path) {
  return std::any_of(TYPES.begin(), TYPES.end(), [&](std::string_view t) { return path.ends_with(t); });
}

constexpr std::size_t wide_ending_count() {
  std::size_t count = 0;
  for (const WideRow& row : WIDE_READERS) count += row.endings.size();
  return count;
}

// Endings picked out of the tables at compile time, each once, so that the
// argument parsers use them without the codecs.
class EndingList {
 public:
  constexpr void add(std::string_view ending) {
    if (!contains(ending)) endings_[count_++] = ending;
  }
  constexpr bool contains(std::string_view ending) const {
    return std::find(begin(), end(), ending) != end();
  }
  constexpr bool ends(std::string_view path) const {
    return std::any_of(begin(), end(), [&](std::string_view e) { return path.ends_with(e); });
  }
  constexpr const std::string_view* begin() const { return endings_.data(); }
  constexpr const std::string_view* end() const { return endings_.data() + count_; }
  constexpr std::span<const std::string_view> span() const { return {begin(), count_}; }

 private:
  std::array<std::string_view, ending_count() + wide_ending_count()> endings_{};
  std::size_t count_ = 0;
};

template <bool FormatRow::*capability>
constexpr EndingList endings_with(bool value) {
  EndingList list;
  for (const FormatRow& row : FORMATS) {
    if (row.*capability == value) {
      for (std::string_view ending : row.endings) list.add(ending);
    }
  }
  return list;
}

inline constexpr EndingList ALPHA_LESS_ENDINGS = endings_with<&FormatRow::alpha>(false);
inline constexpr EndingList SIXTEEN_BIT_ENDINGS = endings_with<&FormatRow::sixteen_bits>(true);

// What varnello-pack and its batch runs take in: every row's endings, then
// the wide readers' that no row has (.exr).
inline constexpr EndingList PACK_INPUT_ENDINGS = [] {
  EndingList list;
  for (std::string_view ending : TYPES) list.add(ending);
  for (const WideRow& row : WIDE_READERS) {
    for (std::string_view ending : row.endings) list.add(ending);
  }
  return list;
}();

// The endings only a wide reader takes: varnello-pack reads them, nothing
// here writes them.
inline constexpr EndingList WIDE_ONLY_ENDINGS = [] {
  EndingList list;
  for (std::string_view ending : PACK_INPUT_ENDINGS) {
    if (std::find(TYPES.begin(), TYPES.end(), ending) == TYPES.end()) list.add(ending);
  }
  return list;
}();

// What varnello-pack reads: those endings and ".tif", in any letter case, as
// studios' trees name their files ("Rock_AO.TIF"); the decoders go by the
// content. The page keeps its exact endings.
inline bool has_pack_input_ending(std::string_view path) {
  const auto ends_in = [&](std::string_view ending) {
    if (path.size() < ending.size()) return false;
    const std::string_view tail = path.substr(path.size() - ending.size());
    return std::equal(tail.begin(), tail.end(), ending.begin(), [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
  };
  return std::any_of(PACK_INPUT_ENDINGS.begin(), PACK_INPUT_ENDINGS.end(), ends_in) || ends_in(".tif");
}

// "a b c": endings as the usage texts list them.
inline std::string spaced(std::span<const std::string_view> words) {
  std::string text;
  for (std::string_view w : words) text.append(text.empty() ? "" : " ").append(w);
  return text;
}

}  // namespace varnello::image
