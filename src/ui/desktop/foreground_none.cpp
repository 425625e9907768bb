#include "ui/desktop/foreground.hpp"

namespace lumikon {

void let_other_start_come_forward() {}

}  // namespace lumikon
