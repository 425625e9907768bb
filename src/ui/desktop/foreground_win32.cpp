#include <windows.h>

#include "ui/desktop/foreground.hpp"

namespace lumikon {

void let_other_start_come_forward() {
  // The first start's process id is not known here; the right lasts only until the next
  // input, so handing it to any process gives nothing away for long.
  AllowSetForegroundWindow(ASFW_ANY);
}

}  // namespace lumikon
