#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/download.hpp"
#include "service/service_error.hpp"
#include "support.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

TEST(UniqueDestination, ChoosesAFreshName) {
  struct Case {
    const char* file_name;
    std::vector<const char*> files;  // entries present beforehand
    const char* expected;
  };
  const Case cases[] = {
      {"Setup.zip", {}, "Setup.zip"},
      {"Setup.zip", {"Setup.zip"}, "Setup (2).zip"},
      {"Setup.zip", {"Setup.zip", "Setup (2).zip"}, "Setup (3).zip"},
      {"Setup.zip", {"Setup.zip.part"}, "Setup (2).zip"},
      {"Setup.zip", {"Setup.zip", "Setup (2).zip.part"}, "Setup (3).zip"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
      {"README", {"README"}, "README (2)"},
      {".profile", {".profile"}, ".profile (2)"},
      {"name.", {"name."}, "name. (2)"},
      {"../../Setup.zip", {}, "Setup.zip"},
      {"/etc/passwd", {}, "passwd"},
      {"dir/sub/", {}, "sub"},
      {"a/./.", {}, "a"},
      {"", {}, "ЛУМИКОН.zip"},
      {"/", {}, "ЛУМИКОН.zip"},
      {"./.", {}, "ЛУМИКОН.zip"},
      {"", {"ЛУМИКОН.zip"}, "ЛУМИКОН (2).zip"},
      {"Программа.dmg", {"Программа.dmg"}, "Программа (2).dmg"},
      {"C:\\x\\Setup.zip", {}, "C:\\x\\Setup.zip"},  // a backslash is an ordinary character here
  };
  for (const auto& c : cases) {
    Sandbox box;
    for (const char* f : c.files) test::write_file(box.root() / test::utf8(f), "x");
    EXPECT_EQ(unique_destination(box.root(), c.file_name), box.root() / utf8_path(c.expected)) << c.file_name;
  }
}

TEST(UniqueDestination, CountsEveryKindOfEntry) {
  Sandbox box;
  fs::create_directory(box.root() / "Setup.zip");
  fs::create_symlink(box.root() / "missing-target", box.root() / "Setup (2).zip");  // dangling
  fs::create_symlink(box.root() / "missing-target", box.root() / "Setup (3).zip.part");
  EXPECT_EQ(unique_destination(box.root(), "Setup.zip"), box.root() / "Setup (4).zip");
}

TEST(UniqueDestination, RefusesANameWithNul) {
  Sandbox box;
  EXPECT_THROW(unique_destination(box.root(), std::string("Setup\0.exe", 10)), UserFacingError);
}

TEST(HumanSize, RoundsExactlyWithTiesToEven) {
  struct Case {
    std::uint64_t size;
    const char* text;
  };
  constexpr std::uint64_t GiB = 1ull << 30;
  const Case cases[] = {
      {0, "0 Б"},
      {1, "1 Б"},
      {1023, "1023 Б"},
      {1024, "1.0 КБ"},
      {1536, "1.5 КБ"},
      {1126, "1.1 КБ"},            // 1.0996...
      {1280, "1.2 КБ"},            // 1.25 exactly: tie, to even
      {1792, "1.8 КБ"},            // 1.75 exactly: tie, to even
      {1433, "1.4 КБ"},            // 1.3994...
      {1048575, "1024.0 КБ"},
      {1048576, "1.0 МБ"},
      {2621440, "2.5 МБ"},
      {2673868, "2.5 МБ"},         // 2.54999... stays below the tie
      {2673869, "2.6 МБ"},         // 2.55000... passes it
      {3 * GiB, "3.0 ГБ"},
      {2048 * GiB, "2048.0 ГБ"},
      {std::numeric_limits<std::uint64_t>::max(), "17179869184.0 ГБ"},
  };
  for (const auto& c : cases) EXPECT_EQ(human_size(c.size), c.text) << c.size;
}

TEST(DescriptorFileSize, ReadsOnlyAnInt64) {
  struct Case {
    const char* json;
    std::int64_t value;     // when message is empty
    const char* message;    // expected failure text, or "" for success
  };
  const Case cases[] = {
      {R"({"file_size": 0})", 0, ""},
      {R"({"file_size": 1048576})", 1048576, ""},
      {R"({"file_size": 9223372036854775807})", std::numeric_limits<std::int64_t>::max(), ""},
      {R"({"file_size": "12"})", 12, ""},
      {R"({"file_size": "0009"})", 9, ""},
      {R"({"file_size": 12.0})", 12, ""},
      {R"({"file_size": -1})", 0, "Сервис загрузки указал отрицательный размер файла"},
      {R"({"file_size": "-5"})", 0, "Сервис загрузки указал отрицательный размер файла"},
      {R"({"file_size": -0.5})", 0, "Сервис загрузки указал отрицательный размер файла"},
      {R"({"file_size": 1.5})", 0, "Сервис загрузки указал дробный размер файла"},
      {R"({"file_size": 9223372036854775808})", 0, "Сервис загрузки указал слишком большой размер файла"},
      {R"({"file_size": 18446744073709551616})", 0, "Сервис загрузки указал слишком большой размер файла"},
      {R"({"file_size": "9223372036854775808"})", 0, "Сервис загрузки указал слишком большой размер файла"},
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
