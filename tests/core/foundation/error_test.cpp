/*
 * Checks how a CoreError turns into text: the log detail, the JSON, the display form and the debug
 * form. Errors are built by chaining with_param onto make, and the forms that list parameters do
 * so in key order, whatever the order of the calls.
 */
#include "error/error.hpp"

#include <gtest/gtest.h>

using varnel::CoreError;
using varnel::log_detail;

TEST(CoreError, LogDetail) {
  // A detail parameter wins over the others even when it is empty.
  EXPECT_EQ(log_detail(CoreError::make("RK-X").with_param("detail", "").with_param("a", "b")), "");
  EXPECT_EQ(log_detail(CoreError::make("RK-X")), "");
  EXPECT_EQ(log_detail(CoreError::make("RK-X").with_param("got", "5").with_param("want", "7")), "got=5; want=7");
  EXPECT_EQ(log_detail(CoreError::make("RK-X").with_param("segment", "3").with_param("offset_bytes", "201326592")),
            "offset_bytes=201326592; segment=3");
  std::string c3 = "\xE4\xB8\xAD";
  std::string d1000, d1001;
  for (int i = 0; i < 1000; ++i) d1000 += c3;
  d1001 = d1000 + c3;
  // The limit counts characters, not bytes: 1000 characters of three bytes each stay whole at 3000
  // bytes, and the 1001st is dropped.
  EXPECT_EQ(log_detail(CoreError::detail("RK-X", d1001)), d1000);
  EXPECT_EQ(log_detail(CoreError::detail("RK-X", d1001)).size(), 3000u);
  EXPECT_EQ(log_detail(CoreError::detail("RK-X", d1000)), d1000);
}

TEST(CoreError, ParamsReplaceAndSortAndJson) {
  auto e = CoreError::make("RK-MODEL-UNKNOWN");
  EXPECT_EQ(e.to_json(), R"({"code":"RK-MODEL-UNKNOWN","params":{}})");
  // Setting z again replaces its value, so two parameters remain.
  e = std::move(e).with_param("z", "1").with_param("a", "x\"y").with_param("z", "2");
  EXPECT_EQ(e.params.size(), 2u);
  EXPECT_EQ(e.to_json(), R"({"code":"RK-MODEL-UNKNOWN","params":{"a":"x\"y","z":"2"}})");
  EXPECT_EQ(e.display(), "RK-MODEL-UNKNOWN");
}

TEST(CoreError, DebugForm) {
  auto e = CoreError::make("RK-INJECT-INVALID").with_param("detail", "bad \"name\"\n\\");
  EXPECT_EQ(e.debug(), R"(CoreError { code: "RK-INJECT-INVALID", params: {"detail": "bad \"name\"\n\\"} })");
  EXPECT_EQ(CoreError::make("RK-A").debug(), R"(CoreError { code: "RK-A", params: {} })");
  EXPECT_EQ(CoreError::make("RK-A").with_param("b", "1").with_param("a", "2").params_debug(),
            R"({"a": "2", "b": "1"})");
}
