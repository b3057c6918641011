// Early return for std::expected values, so that a chain of fallible steps reads as a list.
//
//   VANDU_TRY(auto node, read_node(value));      // declares `node` or returns the error
//   VANDU_TRY_VOID(write_state(path, state));    // returns the error, if any
//
// The error is passed on unchanged; wrap it at the call site when the layer changes.
#pragma once

#include <expected>
#include <utility>

#define VANDU_TRY_CONCAT_INNER(a, b) a##b
#define VANDU_TRY_CONCAT(a, b) VANDU_TRY_CONCAT_INNER(a, b)

#define VANDU_TRY_IMPL(tmp, decl, expr)             \
  auto tmp = (expr);                                \
  if (!tmp) {                                       \
    return std::unexpected(std::move(tmp).error()); \
  }                                                 \
  decl = std::move(*tmp)

#define VANDU_TRY(decl, expr) VANDU_TRY_IMPL(VANDU_TRY_CONCAT(vandu_try_, __LINE__), decl, expr)

#define VANDU_TRY_VOID(expr)                                     \
  do {                                                           \
    auto vandu_try_void = (expr);                                \
    if (!vandu_try_void) {                                       \
      return std::unexpected(std::move(vandu_try_void).error()); \
    }                                                            \
  } while (false)
