#include "common/text_template.hpp"

namespace lumikon {

std::string fill_places(std::string_view text, const std::string_view* names,
                        const std::string* const* values, std::size_t count) {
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
    std::size_t k = 0;
    while (k < count && names[k] != name) ++k;
    // TextTemplate has checked every place against its names when it was compiled.
    if (k < count) out.append(*values[k]);
    i = close + 1;
  }
  return out;
}

}  // namespace lumikon
