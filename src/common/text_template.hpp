#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/decimal.hpp"

namespace lumikon {

// A user text with named places, "{name}" (lower-case letters and '_'), written as one whole
// sentence so that a translator sees it as the reader will. Its places are declared beside
// it and checked against the text when the program is compiled:
//   inline constexpr TextTemplate MSG_X{"Ошибка сервера: {status}", "status"};
template <std::size_t N>
class TextTemplate {
 public:
  // A fault in the text or its declared places stops the compile at the throw.
  template <typename... Names>
  consteval TextTemplate(std::string_view text, Names... names)
      : text_(text), places_{std::string_view(names)...} {
    static_assert(sizeof...(Names) == N);
    std::array<bool, N> seen{};
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '}') throw "a '}' outside a place";
      if (text[i] != '{') continue;
      const std::size_t close = text.find('}', i + 1);
      if (close == std::string_view::npos || close == i + 1) throw "an unclosed or empty place";
      const std::string_view name = text.substr(i + 1, close - i - 1);
      for (char c : name)
        if (!((c >= 'a' && c <= 'z') || c == '_')) throw "a place's name is a-z and _ only";
      const std::size_t index = place_index(name);
      if (index == N) throw "a place the template does not declare";
      seen[index] = true;
      i = close;
    }
    for (std::size_t a = 0; a < N; ++a) {
      if (!seen[a]) throw "a declared place the text does not hold";
      if (place_index(places_[a]) != a) throw "a place declared twice";
    }
  }

  constexpr std::string_view text() const { return text_; }
  constexpr const std::array<std::string_view, N>& places() const { return places_; }

 private:
  constexpr std::size_t place_index(std::string_view name) const {
    for (std::size_t i = 0; i < N; ++i)
      if (places_[i] == name) return i;
    return N;
  }

  std::string_view text_;
  std::array<std::string_view, N> places_;
};

template <typename... Names>
TextTemplate(std::string_view, Names...) -> TextTemplate<sizeof...(Names)>;

// One place's value: text as it is, integers in exact, locale-free decimal.
struct TextPlace {
  TextPlace(std::string_view place_name, std::string_view text) : name(place_name), value(text) {}
  TextPlace(std::string_view place_name, const std::string& text) : name(place_name), value(text) {}
  TextPlace(std::string_view place_name, const char* text) : name(place_name), value(text) {}
  template <std::integral Integer>
  TextPlace(std::string_view place_name, Integer n) : name(place_name), value(decimal(n)) {}

  std::string_view name;
  std::string value;
};

// The text with each place replaced by its value; a value is inserted as it is and never read
// for places. Every place needs exactly one value and every value its place: anything else is
// a programming error, which a debug build stops at; a release build leaves the place's
// "{name}" in the text and drops a value without a place.
std::string fill_template(std::string_view text, const TextPlace* places, std::size_t count);

template <std::size_t N>
std::string fill(const TextTemplate<N>& text_template, const TextPlace (&places)[N]) {
  return fill_template(text_template.text(), places, N);
}

}  // namespace lumikon
