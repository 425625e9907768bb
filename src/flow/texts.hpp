#pragma once

#include <string_view>

#include "common/text_template.hpp"

// Every text the window shows, as UTF-8.
namespace lumikon::texts {

inline constexpr TextTemplate<"title", "version"> WINDOW_TITLE{"{title} · {version}"};

inline constexpr std::string_view PRODUCT = "ЛУМИКОН";
inline constexpr std::string_view BRAND = "от Велармии ТОРВЕЛИН";
inline constexpr std::string_view HEADING = "Подготовка загрузки";
inline constexpr std::string_view DESCRIPTION_WINDOWS =
    "Введите код доступа для загрузки версии ЛУМИКОНА для Windows.";
inline constexpr std::string_view DESCRIPTION_MAC =
    "Введите код доступа для загрузки версии ЛУМИКОНА для Mac.";
inline constexpr std::string_view DESCRIPTION_CHOOSE =
    "Выберите версию ЛУМИКОНА и введите код доступа.";
inline constexpr std::string_view FIXED_WINDOWS = "Версия: Windows";
inline constexpr std::string_view FIXED_MAC = "Версия: Mac";
inline constexpr std::string_view RADIO_WINDOWS = "Для Windows";
inline constexpr std::string_view RADIO_MAC = "Для Mac";
inline constexpr std::string_view CODE_HEADING = "Код доступа";
inline constexpr std::string_view CONTINUE = "Продолжить загрузку";
inline constexpr std::string_view ORDER = "Заказать код доступа в Telegram";
inline constexpr std::string_view CLOSING_NOTE =
    "После оплаты введите полученный код. При обрыве интернета загрузку можно повторить тем же "
    "кодом.";

// Names for screen readers where the visible text alone is not enough.
inline constexpr std::string_view PROGRESS_ACCESSIBLE = "Ход загрузки";
// The two radio buttons' question, from the description above them.
inline constexpr std::string_view VERSION_CHOICE_ACCESSIBLE = "Выберите версию ЛУМИКОНА";

inline constexpr std::string_view STATUS_INITIAL = "Подготовка загрузки…";
inline constexpr std::string_view STATUS_STEP_ONE = "Проверяем систему…";
inline constexpr std::string_view STATUS_STEP_TWO = "Определяем подходящую версию…";
inline constexpr TextTemplate<"system"> STATUS_READY{
    "Версия для {system} готова. Введите код доступа"};
inline constexpr std::string_view STATUS_CHECKING = "Проверяем код доступа…";
inline constexpr std::string_view STATUS_ACCEPTED = "Код принят. Начинаем загрузку…";
inline constexpr std::string_view STATUS_DONE = "ЛУМИКОН успешно загружен";
inline constexpr std::string_view STATUS_RETRY = "Введите код доступа для продолжения";

inline constexpr std::string_view CODE_TITLE = "Код доступа";
inline constexpr std::string_view CODE_TOO_SHORT = "Введите полученный код доступа";
inline constexpr std::string_view TELEGRAM_TITLE = "Telegram";
inline constexpr std::string_view TELEGRAM_MISSING =
    "Контакт для заказа будет добавлен перед выпуском загрузчика.";
// No browser opened the contact: the link on a line of its own, to be copied.
inline constexpr TextTemplate<"url"> TELEGRAM_NO_BROWSER{
    "Не удалось открыть браузер. Скопируйте ссылку для заказа кода и откройте её в браузере:\n"
    "{url}"};
inline constexpr std::string_view COMPLETE_TITLE = "Загрузка завершена";
inline constexpr TextTemplate<"path"> COMPLETE_MESSAGE{
    "ЛУМИКОН сохранён в папку Загрузки:\n{path}"};
// The completion dialog's second button, beside OK.
inline constexpr std::string_view SHOW_IN_FOLDER = "Показать в папке";
inline constexpr std::string_view ERROR_TITLE = "Не удалось загрузить";
// The last line of an error's details: the log's full path.
inline constexpr TextTemplate<"path"> SUPPORT_LOG_PLACE{"Журнал для службы поддержки: {path}"};
// What the system lists as keeping the computer awake while a download runs.
inline constexpr std::string_view SLEEP_WHO = "Загрузчик ЛУМИКОНА";
inline constexpr std::string_view SLEEP_WHY = "Идёт загрузка ЛУМИКОНА";
// The message boxes' button: Cyrillic О and К, which look like the Latin letters.
inline constexpr std::string_view DIALOG_OK = "ОК";

}  // namespace lumikon::texts
