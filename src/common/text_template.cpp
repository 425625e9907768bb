#include "common/text_template.hpp"

#include <cassert>

namespace lumikon {

std::string fill_template(std::string_view text, const TextPlace* places, std::size_t count) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('{', i);
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const TextPlace* place = nullptr;
    for (std::size_t k = 0; k < count && !place; ++k)
      if (places[k].name == name) place = &places[k];
    assert(place && "a place without a value");
    if (place) {
      out.append(place->value);
    } else {
      out.append(text.substr(open, close - open + 1));
    }
    i = close + 1;
  }
#ifndef NDEBUG
  for (std::size_t k = 0; k < count; ++k)
    assert(text.find("{" + std::string(places[k].name) + "}") != std::string_view::npos &&
           "a value without a place");
#endif
  return out;
}

}  // namespace lumikon
