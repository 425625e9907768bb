#pragma once

#include <string_view>

namespace lumikon {

// The fixed Russian texts of the service client. Other failures carry their own text.
inline constexpr std::string_view MSG_HTTPS_REQUIRED =
    "Сервис загрузки должен использовать защищённое HTTPS-соединение";
inline constexpr std::string_view MSG_NO_CONTACT = "Не удалось связаться с сервисом загрузки";
inline constexpr std::string_view MSG_SERVER_ERROR = "Ошибка сервера";
inline constexpr std::string_view MSG_SERVER_ERROR_STATUS = "Ошибка сервера: ";  // + status code
inline constexpr std::string_view MSG_BROKEN_OFF =
    "Загрузка оборвалась. Введите код и попробуйте ещё раз";
inline constexpr std::string_view MSG_BAD_DIGEST = "Файл загрузился с ошибкой. Повторите попытку";

}  // namespace lumikon
