// Passing a callee's error up with the caller's code location added.
#pragma once

#include "platform/CZuError.h"

// Returns the error of `expr` with `where` pushed; goes on when it is no error.
#define RETURN_IF_ERROR_AT(expr, where)                              \
  do {                                                               \
    CZuError returnIfError_ = (expr);                                \
    if (returnIfError_.IsError()) return returnIfError_.Push(where); \
  } while (false)

// Returns the error of `expr` with this code location pushed.
#define RETURN_IF_ERROR(expr) RETURN_IF_ERROR_AT(expr, FX_CODE_LOCATION)
