// Compiled once per case by the tests: each case but `fits` must not compile.
#include "common/text_template.hpp"

namespace lumikon {

#if defined(CASE_FITS)
// This case must compile: it shows that the refusals below come from their own faults and not from
// the header or the compiler's flags.
constexpr TextTemplate<"status"> T{"Ошибка сервера: {status}"};
const std::string text = fill(T, place<"status">(500));
#elif defined(CASE_UNDECLARED_PLACE)
constexpr TextTemplate<"status"> T{"Ошибка сервера: {code}"};
#elif defined(CASE_PLACE_DECLARED_TWICE)
constexpr TextTemplate<"status", "status"> T{"Ошибка сервера: {status}"};
#elif defined(CASE_BAD_PLACE_NAME)
constexpr TextTemplate<"Status"> T{"Ошибка сервера: {Status}"};
#elif defined(CASE_PLACE_NOT_IN_TEXT)
constexpr TextTemplate<"status", "code"> T{"Ошибка сервера: {status}"};
#elif defined(CASE_UNCLOSED_PLACE)
constexpr TextTemplate<"status"> T{"Ошибка сервера: {status"};
#elif defined(CASE_STRAY_BRACE)
// The place after the stray brace is well formed and declared, so the brace alone is at fault.
constexpr TextTemplate<"status"> T{"Ошибка сервера} {status}"};
#elif defined(CASE_UNKNOWN_VALUE)
constexpr TextTemplate<"status"> T{"Ошибка сервера: {status}"};
// The template is sound here; the fault lies in the call, which names a place T does not declare.
const std::string text = fill(T, place<"code">(500));
#elif defined(CASE_MISSING_VALUE)
constexpr TextTemplate<"received", "expected"> T{"Скачано {received} из {expected}"};
const std::string text = fill(T, place<"received">(1));
#elif defined(CASE_VALUES_OUT_OF_ORDER)
constexpr TextTemplate<"received", "expected"> T{"Скачано {received} из {expected}"};
// Both places get a value, but the declaration puts received before expected.
const std::string text = fill(T, place<"expected">(2), place<"received">(1));
#endif

}  // namespace lumikon
