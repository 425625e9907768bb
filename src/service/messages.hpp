#pragma once

#include <string_view>

#include "common/text_template.hpp"

// Every Russian text of the service client, in one place for translators and reviewers.
namespace lumikon {

// The service calls.
inline constexpr std::string_view MSG_HTTPS_REQUIRED =
    "Сервис загрузки должен использовать защищённое HTTPS-соединение";
inline constexpr std::string_view MSG_NO_CONTACT = "Не удалось связаться с сервисом загрузки";
inline constexpr std::string_view MSG_SERVER_ERROR = "Ошибка сервера";
inline constexpr TextTemplate<"status"> MSG_SERVER_ERROR_STATUS{"Ошибка сервера: {status}"};
inline constexpr std::string_view MSG_ANSWER_TOO_DEEP =
    "Ответ сервиса загрузки слишком глубоко вложен";
inline constexpr std::string_view MSG_BAD_ANSWER =
    "Сервис загрузки прислал ответ, который не удалось прочитать";
inline constexpr std::string_view MSG_HEADERS_TOO_LARGE =
    "Сервер прислал слишком длинные заголовки ответа";
inline constexpr std::string_view MSG_PROXY_FAILED =
    "Не удалось связаться с сервером через прокси-сервер. Проверьте настройки прокси";
inline constexpr std::string_view MSG_ANSWER_TOO_LARGE = "Ответ сервиса загрузки слишком велик";
inline constexpr std::string_view MSG_BAD_TOKEN =
    "Ключ сеанса от сервиса загрузки содержит недопустимые символы";
inline constexpr std::string_view MSG_BAD_REQUEST_TEXT =
    "Текст запроса содержит недопустимые символы";
inline constexpr std::string_view MSG_BAD_REQUEST_NUMBER =
    "Число в запросе не может быть записано в JSON";
inline constexpr std::string_view MSG_BAD_REQUEST_VALUE =
    "Значение в запросе не может быть записано в JSON";
inline constexpr std::string_view MSG_OUT_OF_MEMORY =
    "Не хватило памяти. Закройте другие программы и попробуйте ещё раз";
inline constexpr std::string_view MSG_UNEXPECTED_ACTIVATION =
    "Непредвиденная ошибка при проверке кода";

// The descriptor.
inline constexpr std::string_view MSG_DESCRIPTOR_NOT_OBJECT =
    "Сервис загрузки прислал ответ неверного вида";
inline constexpr TextTemplate<"name"> MSG_MEMBER_MISSING{
    "В ответе сервиса загрузки нет поля {name}"};
inline constexpr TextTemplate<"name"> MSG_MEMBER_BAD{
    "В ответе сервиса загрузки поле {name} неверного вида"};
inline constexpr std::string_view MSG_SIZE_MISSING = "В ответе сервиса загрузки нет размера файла";
inline constexpr std::string_view MSG_SIZE_NEGATIVE =
    "Сервис загрузки указал отрицательный размер файла";
inline constexpr std::string_view MSG_SIZE_TOO_LARGE =
    "Сервис загрузки указал слишком большой размер файла";
inline constexpr std::string_view MSG_SIZE_NOT_NUMBER =
    "Сервис загрузки указал размер файла не числом";
inline constexpr std::string_view MSG_SIZE_FRACTIONAL =
    "Сервис загрузки указал дробный размер файла";
inline constexpr std::string_view MSG_NAME_HAS_NUL =
    "Имя файла от сервиса загрузки содержит недопустимый символ";

// The file transfer.
inline constexpr std::string_view MSG_BROKEN_OFF =
    "Загрузка оборвалась. Введите код и попробуйте ещё раз";
inline constexpr std::string_view MSG_RESUMING = "Связь прервалась, продолжаем загрузку…";
inline constexpr std::string_view MSG_BAD_RANGE = "Сервер продолжил загрузку файла не с того места";
inline constexpr std::string_view MSG_BAD_DIGEST = "Файл загрузился с ошибкой. Повторите попытку";
inline constexpr std::string_view MSG_FILE_SCHEME =
    "Адрес файла не поддерживается: разрешены только http и https";
inline constexpr std::string_view MSG_FILE_DOWNGRADE =
    "Сервер перенаправил загрузку с защищённого соединения на незащищённое";
inline constexpr std::string_view MSG_FILE_NOT_HTTP =
    "Сервер, с которого скачивается файл, ответил не по протоколу HTTP";
inline constexpr std::string_view MSG_FILE_FAILED =
    "Не удалось скачать файл из-за ошибки соединения";
inline constexpr std::string_view MSG_FILE_URL_MALFORMED =
    "Адрес файла в ответе сервиса загрузки неверен";
inline constexpr std::string_view MSG_TOO_MANY_REDIRECTS =
    "Слишком много перенаправлений при загрузке файла";
inline constexpr std::string_view MSG_FILE_NO_CONTACT =
    "Не удалось связаться с сервером, с которого скачивается файл";
inline constexpr std::string_view MSG_FILE_SILENT =
    "Сервер, с которого скачивается файл, не отвечает";
inline constexpr std::string_view MSG_FILE_ENCODING =
    "Сервер прислал файл в виде, который программа не может прочитать";
inline constexpr TextTemplate<"status"> MSG_FILE_STATUS{
    "Сервер не отдал файл: код ответа {status}"};
inline constexpr std::string_view MSG_DIGEST_START = "Не удалось начать проверку файла";
inline constexpr std::string_view MSG_DIGEST_FAILED = "Не удалось проверить файл";
inline constexpr std::string_view MSG_PROTECTION_REFUSED =
    "Защита системы удалила или заблокировала загруженный файл. Проверьте сообщения антивируса";
inline constexpr std::string_view MSG_UNEXPECTED_DOWNLOAD =
    "Непредвиденная ошибка при загрузке файла";
inline constexpr TextTemplate<"received", "expected"> MSG_PROGRESS{
    "Скачано {received} из {expected}"};

// Sizes, as human_size writes them.
inline constexpr TextTemplate<"size"> SIZE_BYTES{"{size} Б"};
inline constexpr TextTemplate<"size"> SIZE_KIB{"{size} КБ"};
inline constexpr TextTemplate<"size"> SIZE_MIB{"{size} МБ"};
inline constexpr TextTemplate<"size"> SIZE_GIB{"{size} ГБ"};

// Files and folders.
inline constexpr std::string_view FALLBACK_FILE_NAME = "ЛУМИКОН.zip";
inline constexpr std::string_view MSG_NO_HOME = "Не удалось найти домашнюю папку пользователя";
inline constexpr std::string_view MSG_NO_FREE_NAME = "Не удалось подобрать свободное имя для файла";
// A file-system failure: what could not be done, then why, one of the REASON_ texts.
inline constexpr TextTemplate<"reason"> FAILED_CREATE_FOLDER{
    "Не удалось создать папку загрузок: {reason}"};
inline constexpr TextTemplate<"reason"> FAILED_CREATE_FILE{"Не удалось создать файл: {reason}"};
inline constexpr TextTemplate<"reason"> FAILED_WRITE_FILE{"Не удалось записать файл: {reason}"};
inline constexpr TextTemplate<"reason"> FAILED_SAVE_FILE{"Не удалось сохранить файл: {reason}"};
// The reasons, as they follow the colon.
inline constexpr std::string_view REASON_NO_SPACE = "на диске нет места";
inline constexpr std::string_view REASON_TOO_LARGE = "файл слишком велик для этого диска";
inline constexpr std::string_view REASON_NO_ACCESS = "нет доступа";
// macOS asks once whether a program may use the Downloads folder; after a "no" it only refuses.
inline constexpr std::string_view REASON_NO_ACCESS_MAC =
    "нет доступа. Разрешите программе доступ к папке «Загрузки»: Системные настройки › "
    "Конфиденциальность и безопасность › Файлы и папки";
inline constexpr std::string_view REASON_READ_ONLY = "диск доступен только для чтения";
inline constexpr std::string_view REASON_NAME_TOO_LONG = "слишком длинное имя";
inline constexpr std::string_view REASON_FILE_IN_THE_WAY = "на месте папки находится файл";
inline constexpr std::string_view REASON_IO = "ошибка ввода-вывода";
inline constexpr TextTemplate<"code"> REASON_SYSTEM{"системная ошибка {code}"};

}  // namespace lumikon
