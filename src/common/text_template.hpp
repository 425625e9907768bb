#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/decimal.hpp"

namespace lumikon {

// The name of a place in a text template, as a template argument: "status".
template <std::size_t L>
struct PlaceName {
  consteval PlaceName(const char (&name)[L]) {
    for (std::size_t i = 0; i < L; ++i) chars[i] = name[i];
  }
  constexpr std::string_view view() const { return {chars, L - 1}; }

  char chars[L]{};
};

// A user text with named places, "{name}" (lower-case letters and '_'), written as one whole
// sentence so that a translator sees it as the reader will. The places are part of its type
// and are checked against the text when the program is compiled:
//   inline constexpr TextTemplate<"status"> MSG_X{"Ошибка сервера: {status}"};
template <PlaceName... Names>
class TextTemplate {
 public:
  static constexpr std::size_t N = sizeof...(Names);
  static_assert(N > 0, "a text without places is a plain std::string_view");

  // A fault in the text or its places stops the compile at the throw.
  consteval TextTemplate(std::string_view text) : text_(text) {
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
    // Twice first: the second of two equal names is never seen, the text's places being
    // found under the first.
    for (std::size_t a = 0; a < N; ++a) {
      if (place_index(places()[a]) != a) throw "a place declared twice";
      if (!seen[a]) throw "a declared place the text does not hold";
    }
  }

  constexpr std::string_view text() const { return text_; }
  static constexpr std::array<std::string_view, N> places() { return {Names.view()...}; }

 private:
  static constexpr std::size_t place_index(std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
      if (places()[i] == name) return i;
    return N;
  }

  std::string_view text_;
};

// One place's value, made by place<"name">(value).
template <PlaceName Name>
struct Place {
  std::string value;
};

// Text as it is.
template <PlaceName Name>
Place<Name> place(std::string_view text) {
  return {std::string(text)};
}

// An integer in exact, locale-free decimal.
template <PlaceName Name, std::integral Integer>
Place<Name> place(Integer n) {
  return {decimal(n)};
}

// `text` with each "{name}" replaced by values[i] of names[i]; values are never read for places.
std::string fill_places(std::string_view text, const std::string_view* names,
                        const std::string* const* values, std::size_t count);

// The template with its places filled: one value per place, named in the order the template
// declares them, or the call does not compile.
//   fill(MSG_X, place<"status">(404))
template <PlaceName... Names>
std::string fill(const TextTemplate<Names...>& text_template, const Place<Names>&... values) {
  static constexpr std::array<std::string_view, sizeof...(Names)> names{Names.view()...};
  const std::array<const std::string*, sizeof...(Names)> filled{&values.value...};
  return fill_places(text_template.text(), names.data(), filled.data(), names.size());
}

}  // namespace lumikon
