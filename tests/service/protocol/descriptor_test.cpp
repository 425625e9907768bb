#include "service/protocol/descriptor.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "service/service_error.hpp"

namespace lumikon {
namespace {

TEST(DescriptorFileSize, ReadsOnlyAnInt64) {
  struct Case {
    const char* json;
    std::int64_t value;   // when message is empty
    const char* message;  // expected failure text, or "" for success
  };
  const Case cases[] = {
      {R"({"file_size": 0})", 0, ""},
      {R"({"file_size": 1048576})", 1048576, ""},
      {R"({"file_size": 9223372036854775807})", std::numeric_limits<std::int64_t>::max(), ""},
      {R"({"file_size": "12"})", 12, ""},
      {R"({"file_size": "0009"})", 9, ""},
      {R"({"file_size": 12.0})", 12, ""},
      // The largest double below 2^63 fits; 2^63 itself is one past INT64_MAX.
      {R"({"file_size": 9223372036854774784.0})", 9223372036854774784, ""},
      {R"({"file_size": 9223372036854775808.0})", 0,
       "Сервис загрузки указал слишком большой размер файла"},
      {R"({"file_size": -1})", 0, "Сервис загрузки указал отрицательный размер файла"},
      {R"({"file_size": "-5"})", 0, "Сервис загрузки указал отрицательный размер файла"},
      {R"({"file_size": -0.5})", 0, "Сервис загрузки указал отрицательный размер файла"},
      {R"({"file_size": 1.5})", 0, "Сервис загрузки указал дробный размер файла"},
      {R"({"file_size": 9223372036854775808})", 0,
       "Сервис загрузки указал слишком большой размер файла"},
      {R"({"file_size": 18446744073709551616})", 0,
       "Сервис загрузки указал слишком большой размер файла"},
      {R"({"file_size": "9223372036854775808"})", 0,
       "Сервис загрузки указал слишком большой размер файла"},
      {R"({"file_size": 1e300})", 0, "Сервис загрузки указал слишком большой размер файла"},
      {R"({"file_size": "12abc"})", 0, "Сервис загрузки указал размер файла не числом"},
      {R"({"file_size": ""})", 0, "Сервис загрузки указал размер файла не числом"},
      {R"({"file_size": " 12"})", 0, "Сервис загрузки указал размер файла не числом"},
      {R"({"file_size": "1.5"})", 0, "Сервис загрузки указал размер файла не числом"},
      {R"({"file_size": true})", 0, "Сервис загрузки указал размер файла не числом"},
      {R"({"file_size": null})", 0, "Сервис загрузки указал размер файла не числом"},
      {R"({"file_size": [1]})", 0, "Сервис загрузки указал размер файла не числом"},
      {R"({})", 0, "В ответе сервиса загрузки нет размера файла"},
      {R"([1])", 0, "Сервис загрузки прислал ответ неверного вида"},
  };
  for (const auto& c : cases) {
    const auto descriptor = nlohmann::json::parse(c.json);
    if (std::string(c.message).empty()) {
      EXPECT_EQ(descriptor_file_size(descriptor), c.value) << c.json;
      continue;
    }
    try {
      descriptor_file_size(descriptor);
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const UserFacingError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.json;
    }
  }
}

}  // namespace
}  // namespace lumikon
