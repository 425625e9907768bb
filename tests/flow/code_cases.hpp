#pragma once

// The access-code rule's cases, shared by the flow's tests and the window's.

#include <ostream>

namespace lumikon {

struct CodeCase {
  const char* name;
  const char* typed;
  const char* sent;  // null: refused with the warning
};

inline void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

inline const CodeCase CODE_CASES[] = {
    {"empty", "", nullptr},
    {"only_spaces", "   \u2003 ", nullptr},
    {"four", "abcd", nullptr},
    {"four_inside_spaces", "  abcd  ", nullptr},
    {"five", "abcde", "abcde"},
    {"five_trimmed", "  ab1de\u205F", "ab1de"},
    {"inner_space_counts", "ab de", "ab de"},
    {"four_cyrillic", "ключ", nullptr},
    {"five_cyrillic", "ключи", "ключи"},
    {"four_emoji", "😀🎉🚀🔑", nullptr},
    {"five_emoji", "😀🎉🚀🔑✨", "😀🎉🚀🔑✨"},
    {"unicode_spaces_trimmed", "\u3000\u00A0abcd\u2003", nullptr},
    {"no_break_space_trimmed", "\u00A0abcde\u00A0", "abcde"},
    {"combining_marks_count", "e\u0301e\u0301a", "e\u0301e\u0301a"},
    {"markup_is_just_text", "<b>x</b>", "<b>x</b>"},
    {"long", "0123456789abcdefghijklmnopqrstuvwxyz0123456789",
     "0123456789abcdefghijklmnopqrstuvwxyz0123456789"},
};

}  // namespace lumikon
