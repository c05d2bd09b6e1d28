#pragma once
// Early return for std::expected values (GNU statement expression, supported by g++ and clang).
//   auto v = VARNEL_TRY(parse(x));   // value, or return the error
//   VARNEL_CHECK(step());            // for expected<void, E>
#include <expected>
#include <utility>

#define VARNEL_TRY(expr)                                          \
  ({                                                              \
    auto&& varnel_try_r_ = (expr);                                \
    if (!varnel_try_r_) return std::unexpected(std::move(varnel_try_r_).error()); \
    std::move(varnel_try_r_).value();                             \
  })

#define VARNEL_CHECK(expr)                                        \
  do {                                                            \
    auto&& varnel_check_r_ = (expr);                              \
    if (!varnel_check_r_) return std::unexpected(std::move(varnel_check_r_).error()); \
  } while (0)
