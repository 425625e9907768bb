#include "service/worker_errors.hpp"

#include <exception>
#include <new>
#include <string>

#include "service/messages.hpp"
#include "service/service_error.hpp"

namespace lumikon {

ErrorEvent error_event_for_current_exception(std::string_view unexpected) {
  try {
    throw;
  } catch (const UserFacingError& e) {
    return {e.what(), e.details()};
  } catch (const std::bad_alloc& e) {
    return {std::string(MSG_OUT_OF_MEMORY), e.what()};
  } catch (const std::exception& e) {
    return {std::string(unexpected), e.what()};
  } catch (...) {
    return {std::string(unexpected), {}};
  }
}

}  // namespace lumikon
